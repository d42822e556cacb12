# The artifacts a Java project depends on, from the classes of ZeltJava.cmake and the
# shared object:
#   korvane-<version>.jar          the classes, the manifest, LICENSE and NOTICE, and the
#                                  shared object of each Linux processor built, as
#                                  META-INF/native/linux-<arch>/libzeltjni4.so, which
#                                  NativeLibrary loads when nothing else names the library
#   korvane-<version>-sources.jar  the Java sources
#   korvane-<version>-javadoc.jar  the API documentation (also left in javadoc/)
#   korvane-<version>.pom          the Maven POM, com.tarquo:korvane:<version>
# korvane.jar (classes only) stays as it is for the tool, the tests and the benchmarks,
# which name the shared object of this build themselves.
#
# ZELT_JAR_AARCH64 adds the 64-bit ARM shared object, built by Debian's cross compiler
# (g++-aarch64-linux-gnu, as tests/cross.sh uses) in native-aarch64/ of the build folder:
# AUTO (the default) when that compiler is on PATH, ON to require it, OFF never.
if(NOT ZELT_BUILD_JAVA OR ANDROID OR CMAKE_CROSSCOMPILING OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

set(ZELT_JAR_AARCH64 AUTO CACHE STRING "Add the aarch64 shared object to the versioned jar (AUTO, ON, OFF)")
set_property(CACHE ZELT_JAR_AARCH64 PROPERTY STRINGS AUTO ON OFF)

# The processor names of the jar's folders, as NativeLibrary.platform() derives them from
# os.arch.
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" _cpu)
if(_cpu MATCHES "^(x86_64|amd64)$")
  set(_host_arch x86_64)
elseif(_cpu MATCHES "^(aarch64|arm64)$")
  set(_host_arch aarch64)
elseif(_cpu MATCHES "^i[3-6]86$|^x86$")
  set(_host_arch x86)
elseif(_cpu MATCHES "^arm")
  set(_host_arch arm)
else()
  set(_host_arch ${_cpu})
endif()

set(_base korvane-${PROJECT_VERSION})
set(ZELT_VERSIONED_JAR ${CMAKE_BINARY_DIR}/${_base}.jar)
set(ZELT_SOURCES_JAR ${CMAKE_BINARY_DIR}/${_base}-sources.jar)
set(ZELT_JAVADOC_JAR ${CMAKE_BINARY_DIR}/${_base}-javadoc.jar)
set(ZELT_POM ${CMAKE_BINARY_DIR}/${_base}.pom)
set(ZELT_JAVADOC_DIR ${CMAKE_BINARY_DIR}/javadoc)
set(_stage ${CMAKE_BINARY_DIR}/jar-stage)
set(_legal ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/NOTICE)

set(_natives ${_host_arch})
set(_native_files $<TARGET_FILE:zeltjni4>)
set(_native_targets zeltjni4)
set(_native_copies
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_stage}/META-INF/native/linux-${_host_arch}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:zeltjni4>
          ${_stage}/META-INF/native/linux-${_host_arch}/libzeltjni4.so)

if(NOT _host_arch STREQUAL "aarch64" AND NOT ZELT_JAR_AARCH64 STREQUAL "OFF")
  find_program(ZELT_AARCH64_CXX aarch64-linux-gnu-g++)
  if(NOT ZELT_AARCH64_CXX AND ZELT_JAR_AARCH64 STREQUAL "ON")
    message(FATAL_ERROR "ZELT_JAR_AARCH64 is ON but aarch64-linux-gnu-g++ is missing: "
                        "apt-get install g++-aarch64-linux-gnu")
  endif()
  if(ZELT_AARCH64_CXX)
    include(ExternalProject)
    # Only the shared object, over this build's JNI headers and the build machine's
    # jni.h (cmake/ZeltJava.cmake explains why that serves a cross build). Release, as
    # an app ships it. Rebuilt on every build: a no-op when no source changed.
    set(_arm_dir ${CMAKE_BINARY_DIR}/native-aarch64)
    set(_arm_so ${_arm_dir}/libzeltjni4.so)
    ExternalProject_Add(zelt_native_aarch64
      SOURCE_DIR ${CMAKE_SOURCE_DIR}
      BINARY_DIR ${_arm_dir}
      CMAKE_GENERATOR ${CMAKE_GENERATOR}
      CMAKE_ARGS
        -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/toolchains/aarch64-linux-gnu.cmake
        -DCMAKE_BUILD_TYPE=Release
        -DZELT_BUILD_JAVA=OFF -DZELT_BUILD_TESTS=OFF
        -DZELT_JNI_HEADERS_DIR=${ZELT_JNI_HEADERS_DIR}
        -DJAVA_INCLUDE_PATH=${JAVA_INCLUDE_PATH} -DJAVA_INCLUDE_PATH2=${JAVA_INCLUDE_PATH2}
      BUILD_COMMAND ${CMAKE_COMMAND} --build ${_arm_dir} --target zeltjni4
      BUILD_BYPRODUCTS ${_arm_so}
      INSTALL_COMMAND ""
      BUILD_ALWAYS ON
      DEPENDS zelt_java)
    list(APPEND _natives aarch64)
    list(APPEND _native_files ${_arm_so})
    list(APPEND _native_targets zelt_native_aarch64)
    list(APPEND _native_copies
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_stage}/META-INF/native/linux-aarch64
      COMMAND ${CMAKE_COMMAND} -E copy ${_arm_so} ${_stage}/META-INF/native/linux-aarch64/libzeltjni4.so)
  endif()
endif()
string(REPLACE ";" ", " _natives_text "${_natives}")
message(STATUS "korvane jar: shared objects for linux-{${_natives_text}}")
set(ZELT_JAR_NATIVES ${_natives})

add_custom_command(
  OUTPUT ${ZELT_VERSIONED_JAR}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${_stage}
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${ZELT_CLASSES_DIR} ${_stage}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_stage}/META-INF
  COMMAND ${CMAKE_COMMAND} -E copy ${_legal} ${_stage}/META-INF
  ${_native_copies}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${ZELT_VERSIONED_JAR}
  COMMAND ${Java_JAR_EXECUTABLE} cfm ${ZELT_VERSIONED_JAR} ${ZELT_MANIFEST} -C ${_stage} .
  DEPENDS ${ZELT_JAR} ${ZELT_MANIFEST} ${_legal} ${_native_files} ${_native_targets}
  COMMENT "Packing ${_base}.jar with the shared objects for linux-{${_natives_text}}"
  VERBATIM)

add_custom_command(
  OUTPUT ${ZELT_SOURCES_JAR}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${ZELT_SOURCES_JAR}
  COMMAND ${Java_JAR_EXECUTABLE} cfm ${ZELT_SOURCES_JAR} ${ZELT_MANIFEST} -C ${ZELT_JAVA_SRC} .
          -C ${CMAKE_SOURCE_DIR} LICENSE -C ${CMAKE_SOURCE_DIR} NOTICE
  DEPENDS ${ZELT_JAVA_SOURCES} ${ZELT_MANIFEST} ${_legal}
  COMMENT "Packing ${_base}-sources.jar"
  VERBATIM)

# doclint is the javadoc test's business (tests/check-javadoc.sh); here it would only
# repeat its findings on every build.
get_filename_component(_jdk_bin ${Java_JAVAC_EXECUTABLE} DIRECTORY)
find_program(ZELT_JAVADOC javadoc HINTS ${_jdk_bin} NO_DEFAULT_PATH)
find_program(ZELT_JAVADOC javadoc REQUIRED)
add_custom_command(
  OUTPUT ${ZELT_JAVADOC_JAR}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${ZELT_JAVADOC_DIR} ${ZELT_JAVADOC_JAR}
  COMMAND ${ZELT_JAVADOC} -quiet -Xdoclint:none -encoding UTF-8 -charset UTF-8
          -d ${ZELT_JAVADOC_DIR} -sourcepath ${ZELT_JAVA_SRC} -subpackages com.tarquo.Korvane
          -windowtitle "Korvane ${PROJECT_VERSION}" -doctitle "Korvane ${PROJECT_VERSION}"
  COMMAND ${Java_JAR_EXECUTABLE} cfm ${ZELT_JAVADOC_JAR} ${ZELT_MANIFEST} -C ${ZELT_JAVADOC_DIR} .
  DEPENDS ${ZELT_JAVA_SOURCES} ${ZELT_MANIFEST}
  COMMENT "Writing the Javadoc and packing ${_base}-javadoc.jar"
  VERBATIM)

configure_file(${CMAKE_CURRENT_LIST_DIR}/korvane.pom.in ${ZELT_POM} @ONLY)

add_custom_target(zelt_package ALL
  DEPENDS ${ZELT_VERSIONED_JAR} ${ZELT_SOURCES_JAR} ${ZELT_JAVADOC_JAR} ${ZELT_POM})
add_dependencies(zelt_package zelt_java ${_native_targets})
