# Finds the JNI headers and, when ZELT_BUILD_JAVA is on, compiles the Java classes and
# generates the JNI headers from them with javac -h, so that a native whose Java
# declaration changed no longer compiles.

if(NOT ANDROID AND NOT DEFINED ENV{JAVA_HOME})
  # FindJNI looks under JAVA_HOME; derive it from the javac on PATH
  # (.../bin/javac -> ...), following the alternatives links to the real JDK.
  find_program(ZELT_JAVAC javac)
  if(ZELT_JAVAC)
    get_filename_component(_javac_real "${ZELT_JAVAC}" REALPATH)
    get_filename_component(_jdk_bin "${_javac_real}" DIRECTORY)
    get_filename_component(_jdk_home "${_jdk_bin}" DIRECTORY)
    set(ENV{JAVA_HOME} "${_jdk_home}")
  endif()
endif()

if(ANDROID)
  # jni.h is part of the NDK's sysroot, which its compiler searches by itself, so
  # the app's build needs no JDK for the natives. (FindJNI knows the NDK only
  # from CMake 3.24 on; the Android Gradle plugin's default CMake is older.)
  add_library(JNI::JNI INTERFACE IMPORTED)
elseif(CMAKE_CROSSCOMPILING)
  # A cross build for a Linux target (the C++ suite under qemu-user) has no JVM
  # of that target to link, and the natives need only jni.h and jni_md.h. The
  # build machine's JDK serves them: Linux's jni_md.h takes its types from the C
  # ABI (jint is int, jlong long or long long by _LP64), not from the processor.
  # The search leaves the target's root, where no JDK lies.
  find_path(JAVA_INCLUDE_PATH jni.h PATHS "${JAVA_HOME}/include" "$ENV{JAVA_HOME}/include"
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  find_path(JAVA_INCLUDE_PATH2 jni_md.h PATHS "${JAVA_INCLUDE_PATH}/linux"
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  # Naming a component keeps FindJNI from requiring libjvm and libjawt.
  find_package(JNI REQUIRED OPTIONAL_COMPONENTS JVM)
else()
  find_package(JNI REQUIRED)
endif()
if(NOT TARGET JNI::JNI)
  # FindJNI defines the imported target from CMake 3.24 on.
  add_library(JNI::JNI INTERFACE IMPORTED)
  set_target_properties(JNI::JNI PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${JNI_INCLUDE_DIRS}")
endif()

set(ZELT_JAVA_SRC ${CMAKE_CURRENT_SOURCE_DIR}/java)
set(ZELT_CLASSES_DIR ${CMAKE_BINARY_DIR}/classes)
set(ZELT_JNI_HEADERS_DIR ${CMAKE_BINARY_DIR}/jni-headers)
set(ZELT_JAR ${CMAKE_BINARY_DIR}/korvane.jar)

if(ZELT_BUILD_JAVA)
  find_package(Java 11 REQUIRED COMPONENTS Development)
  file(GLOB_RECURSE ZELT_JAVA_SOURCES CONFIGURE_DEPENDS ${ZELT_JAVA_SRC}/*.java)
  set(_headers
    ${ZELT_JNI_HEADERS_DIR}/com_tarquo_Korvane_ExifParser.h
    ${ZELT_JNI_HEADERS_DIR}/com_tarquo_Korvane_FolderScanner.h
    ${ZELT_JNI_HEADERS_DIR}/com_tarquo_Korvane_GifMovie.h)
  # The jar's manifest carries the project's version, which Package.getImplementationVersion()
  # reads back (korvane --version does).
  set(ZELT_MANIFEST ${CMAKE_BINARY_DIR}/korvane.manifest)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/korvane.manifest.in ${ZELT_MANIFEST} @ONLY)
  # Java 8's library and language: Android 8.0's library is a subset of Java 8's (so any API
  # of Java 9 or later would be missing there), and an app that compiles these sources for
  # Java 8 must be able to. ("options" warns of old releases on newer JDKs.)
  add_custom_command(
    OUTPUT ${ZELT_JAR} ${_headers}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${ZELT_CLASSES_DIR} ${ZELT_JNI_HEADERS_DIR}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ZELT_CLASSES_DIR} ${ZELT_JNI_HEADERS_DIR}
    COMMAND ${Java_JAVAC_EXECUTABLE} -encoding UTF-8 -Xlint:all,-options -Werror --release 8
            -d ${ZELT_CLASSES_DIR} -h ${ZELT_JNI_HEADERS_DIR} ${ZELT_JAVA_SOURCES}
    COMMAND ${Java_JAR_EXECUTABLE} cfm ${ZELT_JAR} ${ZELT_MANIFEST} -C ${ZELT_CLASSES_DIR} .
    DEPENDS ${ZELT_JAVA_SOURCES} ${ZELT_MANIFEST}
    COMMENT "Compiling the Java classes and generating the JNI headers"
    VERBATIM)
  add_custom_target(zelt_java ALL DEPENDS ${ZELT_JAR} ${_headers})
else()
  # An app's own build that compiles the Java side itself points this at the
  # headers its javac -h wrote. The build folder's default above would hide the
  # cache entry (policy CMP0126), so it is unset first.
  unset(ZELT_JNI_HEADERS_DIR)
  set(ZELT_JNI_HEADERS_DIR "" CACHE PATH "Folder with the javac -h headers of the three classes")
  if(NOT ZELT_JNI_HEADERS_DIR)
    message(FATAL_ERROR "ZELT_BUILD_JAVA is off: set ZELT_JNI_HEADERS_DIR to the folder "
                        "where javac -h wrote the com_tarquo_Korvane_*.h headers")
  endif()
endif()

# Natives include the generated headers: every JNIEXPORT definition must then match
# the declaration javac derived from the Java method.
function(zelt_add_natives target)
  target_include_directories(${target} PRIVATE ${ZELT_JNI_HEADERS_DIR})
  if(TARGET zelt_java)
    add_dependencies(${target} zelt_java)
  endif()
endfunction()
