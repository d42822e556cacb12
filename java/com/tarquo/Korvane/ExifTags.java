package com.tarquo.Korvane;

import java.util.LinkedHashMap;
import java.util.Map;

/**
 * Tag numbers of the common IFD0, Exif, Interoperability and GPS entries (TIFF 6.0,
 * EXIF 2.3) and their names, for reading a photo's metadata by name.
 *
 * <p>Tag numbers of the GPS directory overlap those of the other directories (1 is
 * GPSLatitudeRef in GPS and InteroperabilityIndex in the Interoperability directory), so
 * every lookup says which list it means, as the natives do: {@code gps} true is the GPS
 * directory, false the flattened IFD0, Exif, Interoperability and IFD1 entries.
 *
 * <pre>
 * for (int tag : ExifTags.known(false)) {
 *     Object v = jpeg.value(tag, false);
 *     if (v != null) System.out.println(ExifTags.name(tag, false) + " = " + v);
 * }
 * </pre>
 *
 * <p>The entries the library holds as fields or follows instead of listing them
 * (Orientation, the thumbnail's offset and length, and the three directory pointers)
 * have constants and names here too, but no query ever finds them: read the rotation
 * with {@link ExifParser#degrees()} and the thumbnail with {@link ExifParser#thumbnail()}.
 */
public final class ExifTags {
    private ExifTags() {}

    // IFD0 (and IFD1, the thumbnail's directory): TIFF 6.0 baseline and extension tags.
    public static final int IMAGE_WIDTH = 0x0100;
    public static final int IMAGE_LENGTH = 0x0101;
    public static final int BITS_PER_SAMPLE = 0x0102;
    public static final int COMPRESSION = 0x0103;
    public static final int PHOTOMETRIC_INTERPRETATION = 0x0106;
    public static final int IMAGE_DESCRIPTION = 0x010E;
    public static final int MAKE = 0x010F;
    public static final int MODEL = 0x0110;
    /** Held by the library as {@link ExifParser#degrees()}; never found by a query. */
    public static final int ORIENTATION = 0x0112;
    public static final int SAMPLES_PER_PIXEL = 0x0115;
    public static final int X_RESOLUTION = 0x011A;
    public static final int Y_RESOLUTION = 0x011B;
    public static final int PLANAR_CONFIGURATION = 0x011C;
    public static final int RESOLUTION_UNIT = 0x0128;
    public static final int TRANSFER_FUNCTION = 0x012D;
    public static final int SOFTWARE = 0x0131;
    public static final int DATE_TIME = 0x0132;
    public static final int ARTIST = 0x013B;
    public static final int WHITE_POINT = 0x013E;
    public static final int PRIMARY_CHROMATICITIES = 0x013F;
    /** Held by the library as the thumbnail's offset; never found by a query. */
    public static final int JPEG_INTERCHANGE_FORMAT = 0x0201;
    /** Held by the library as the thumbnail's length; never found by a query. */
    public static final int JPEG_INTERCHANGE_FORMAT_LENGTH = 0x0202;
    public static final int YCBCR_COEFFICIENTS = 0x0211;
    public static final int YCBCR_SUB_SAMPLING = 0x0212;
    public static final int YCBCR_POSITIONING = 0x0213;
    public static final int REFERENCE_BLACK_WHITE = 0x0214;
    public static final int COPYRIGHT = 0x8298;
    /** Followed by the library; never found by a query. */
    public static final int EXIF_IFD_POINTER = 0x8769;
    /** Followed by the library; never found by a query. */
    public static final int GPS_INFO_IFD_POINTER = 0x8825;

    // Exif sub-directory (EXIF 2.3, 4.6.5).
    public static final int EXPOSURE_TIME = 0x829A;
    public static final int F_NUMBER = 0x829D;
    public static final int EXPOSURE_PROGRAM = 0x8822;
    public static final int SPECTRAL_SENSITIVITY = 0x8824;
    /** PhotographicSensitivity; ISOSpeedRatings before EXIF 2.3. */
    public static final int ISO_SPEED_RATINGS = 0x8827;
    public static final int OECF = 0x8828;
    public static final int SENSITIVITY_TYPE = 0x8830;
    public static final int EXIF_VERSION = 0x9000;
    public static final int DATE_TIME_ORIGINAL = 0x9003;
    public static final int DATE_TIME_DIGITIZED = 0x9004;
    public static final int OFFSET_TIME = 0x9010;
    public static final int OFFSET_TIME_ORIGINAL = 0x9011;
    public static final int OFFSET_TIME_DIGITIZED = 0x9012;
    public static final int COMPONENTS_CONFIGURATION = 0x9101;
    public static final int COMPRESSED_BITS_PER_PIXEL = 0x9102;
    public static final int SHUTTER_SPEED_VALUE = 0x9201;
    public static final int APERTURE_VALUE = 0x9202;
    public static final int BRIGHTNESS_VALUE = 0x9203;
    public static final int EXPOSURE_BIAS_VALUE = 0x9204;
    public static final int MAX_APERTURE_VALUE = 0x9205;
    public static final int SUBJECT_DISTANCE = 0x9206;
    public static final int METERING_MODE = 0x9207;
    public static final int LIGHT_SOURCE = 0x9208;
    public static final int FLASH = 0x9209;
    public static final int FOCAL_LENGTH = 0x920A;
    public static final int SUBJECT_AREA = 0x9214;
    public static final int MAKER_NOTE = 0x927C;
    public static final int USER_COMMENT = 0x9286;
    public static final int SUB_SEC_TIME = 0x9290;
    public static final int SUB_SEC_TIME_ORIGINAL = 0x9291;
    public static final int SUB_SEC_TIME_DIGITIZED = 0x9292;
    public static final int FLASHPIX_VERSION = 0xA000;
    public static final int COLOR_SPACE = 0xA001;
    public static final int PIXEL_X_DIMENSION = 0xA002;
    public static final int PIXEL_Y_DIMENSION = 0xA003;
    public static final int RELATED_SOUND_FILE = 0xA004;
    /** Followed by the library; never found by a query. */
    public static final int INTEROPERABILITY_IFD_POINTER = 0xA005;
    public static final int FLASH_ENERGY = 0xA20B;
    public static final int FOCAL_PLANE_X_RESOLUTION = 0xA20E;
    public static final int FOCAL_PLANE_Y_RESOLUTION = 0xA20F;
    public static final int FOCAL_PLANE_RESOLUTION_UNIT = 0xA210;
    public static final int SUBJECT_LOCATION = 0xA214;
    public static final int EXPOSURE_INDEX = 0xA215;
    public static final int SENSING_METHOD = 0xA217;
    public static final int FILE_SOURCE = 0xA300;
    public static final int SCENE_TYPE = 0xA301;
    public static final int CFA_PATTERN = 0xA302;
    public static final int CUSTOM_RENDERED = 0xA401;
    public static final int EXPOSURE_MODE = 0xA402;
    public static final int WHITE_BALANCE = 0xA403;
    public static final int DIGITAL_ZOOM_RATIO = 0xA404;
    public static final int FOCAL_LENGTH_IN_35MM_FILM = 0xA405;
    public static final int SCENE_CAPTURE_TYPE = 0xA406;
    public static final int GAIN_CONTROL = 0xA407;
    public static final int CONTRAST = 0xA408;
    public static final int SATURATION = 0xA409;
    public static final int SHARPNESS = 0xA40A;
    public static final int DEVICE_SETTING_DESCRIPTION = 0xA40B;
    public static final int SUBJECT_DISTANCE_RANGE = 0xA40C;
    public static final int IMAGE_UNIQUE_ID = 0xA420;
    public static final int CAMERA_OWNER_NAME = 0xA430;
    public static final int BODY_SERIAL_NUMBER = 0xA431;
    public static final int LENS_SPECIFICATION = 0xA432;
    public static final int LENS_MAKE = 0xA433;
    public static final int LENS_MODEL = 0xA434;
    public static final int LENS_SERIAL_NUMBER = 0xA435;
    public static final int GAMMA = 0xA500;

    // Interoperability directory (EXIF 2.3, 4.6.7); its entries share the list with IFD0's.
    public static final int INTEROPERABILITY_INDEX = 0x0001;
    public static final int INTEROPERABILITY_VERSION = 0x0002;
    public static final int RELATED_IMAGE_FILE_FORMAT = 0x1000;
    public static final int RELATED_IMAGE_WIDTH = 0x1001;
    public static final int RELATED_IMAGE_LENGTH = 0x1002;

    // GPS directory (EXIF 2.3, 4.6.6): query these with gps = true.
    public static final int GPS_VERSION_ID = 0x0000;
    public static final int GPS_LATITUDE_REF = 0x0001;
    public static final int GPS_LATITUDE = 0x0002;
    public static final int GPS_LONGITUDE_REF = 0x0003;
    public static final int GPS_LONGITUDE = 0x0004;
    public static final int GPS_ALTITUDE_REF = 0x0005;
    public static final int GPS_ALTITUDE = 0x0006;
    public static final int GPS_TIME_STAMP = 0x0007;
    public static final int GPS_SATELLITES = 0x0008;
    public static final int GPS_STATUS = 0x0009;
    public static final int GPS_MEASURE_MODE = 0x000A;
    public static final int GPS_DOP = 0x000B;
    public static final int GPS_SPEED_REF = 0x000C;
    public static final int GPS_SPEED = 0x000D;
    public static final int GPS_TRACK_REF = 0x000E;
    public static final int GPS_TRACK = 0x000F;
    public static final int GPS_IMG_DIRECTION_REF = 0x0010;
    public static final int GPS_IMG_DIRECTION = 0x0011;
    public static final int GPS_MAP_DATUM = 0x0012;
    public static final int GPS_DEST_LATITUDE_REF = 0x0013;
    public static final int GPS_DEST_LATITUDE = 0x0014;
    public static final int GPS_DEST_LONGITUDE_REF = 0x0015;
    public static final int GPS_DEST_LONGITUDE = 0x0016;
    public static final int GPS_DEST_BEARING_REF = 0x0017;
    public static final int GPS_DEST_BEARING = 0x0018;
    public static final int GPS_DEST_DISTANCE_REF = 0x0019;
    public static final int GPS_DEST_DISTANCE = 0x001A;
    public static final int GPS_PROCESSING_METHOD = 0x001B;
    public static final int GPS_AREA_INFORMATION = 0x001C;
    public static final int GPS_DATE_STAMP = 0x001D;
    public static final int GPS_DIFFERENTIAL = 0x001E;
    public static final int GPS_H_POSITIONING_ERROR = 0x001F;

    // Names as the standards spell them, in the order above (IFD0, Exif, Interop / GPS).
    private static final Map<Integer, String> NAMES = new LinkedHashMap<>();
    private static final Map<Integer, String> GPS_NAMES = new LinkedHashMap<>();

    static {
        Object[] names = {
            IMAGE_WIDTH, "ImageWidth", IMAGE_LENGTH, "ImageLength",
            BITS_PER_SAMPLE, "BitsPerSample", COMPRESSION, "Compression",
            PHOTOMETRIC_INTERPRETATION, "PhotometricInterpretation",
            IMAGE_DESCRIPTION, "ImageDescription", MAKE, "Make", MODEL, "Model",
            ORIENTATION, "Orientation", SAMPLES_PER_PIXEL, "SamplesPerPixel",
            X_RESOLUTION, "XResolution", Y_RESOLUTION, "YResolution",
            PLANAR_CONFIGURATION, "PlanarConfiguration", RESOLUTION_UNIT, "ResolutionUnit",
            TRANSFER_FUNCTION, "TransferFunction", SOFTWARE, "Software", DATE_TIME, "DateTime",
            ARTIST, "Artist", WHITE_POINT, "WhitePoint",
            PRIMARY_CHROMATICITIES, "PrimaryChromaticities",
            JPEG_INTERCHANGE_FORMAT, "JPEGInterchangeFormat",
            JPEG_INTERCHANGE_FORMAT_LENGTH, "JPEGInterchangeFormatLength",
            YCBCR_COEFFICIENTS, "YCbCrCoefficients", YCBCR_SUB_SAMPLING, "YCbCrSubSampling",
            YCBCR_POSITIONING, "YCbCrPositioning", REFERENCE_BLACK_WHITE, "ReferenceBlackWhite",
            COPYRIGHT, "Copyright",
            EXIF_IFD_POINTER, "ExifIFDPointer", GPS_INFO_IFD_POINTER, "GPSInfoIFDPointer",
            EXPOSURE_TIME, "ExposureTime", F_NUMBER, "FNumber",
            EXPOSURE_PROGRAM, "ExposureProgram", SPECTRAL_SENSITIVITY, "SpectralSensitivity",
            ISO_SPEED_RATINGS, "ISOSpeedRatings", OECF, "OECF",
            SENSITIVITY_TYPE, "SensitivityType", EXIF_VERSION, "ExifVersion",
            DATE_TIME_ORIGINAL, "DateTimeOriginal", DATE_TIME_DIGITIZED, "DateTimeDigitized",
            OFFSET_TIME, "OffsetTime", OFFSET_TIME_ORIGINAL, "OffsetTimeOriginal",
            OFFSET_TIME_DIGITIZED, "OffsetTimeDigitized",
            COMPONENTS_CONFIGURATION, "ComponentsConfiguration",
            COMPRESSED_BITS_PER_PIXEL, "CompressedBitsPerPixel",
            SHUTTER_SPEED_VALUE, "ShutterSpeedValue", APERTURE_VALUE, "ApertureValue",
            BRIGHTNESS_VALUE, "BrightnessValue", EXPOSURE_BIAS_VALUE, "ExposureBiasValue",
            MAX_APERTURE_VALUE, "MaxApertureValue", SUBJECT_DISTANCE, "SubjectDistance",
            METERING_MODE, "MeteringMode", LIGHT_SOURCE, "LightSource", FLASH, "Flash",
            FOCAL_LENGTH, "FocalLength", SUBJECT_AREA, "SubjectArea",
            MAKER_NOTE, "MakerNote", USER_COMMENT, "UserComment",
            SUB_SEC_TIME, "SubSecTime", SUB_SEC_TIME_ORIGINAL, "SubSecTimeOriginal",
            SUB_SEC_TIME_DIGITIZED, "SubSecTimeDigitized",
            FLASHPIX_VERSION, "FlashpixVersion", COLOR_SPACE, "ColorSpace",
            PIXEL_X_DIMENSION, "PixelXDimension", PIXEL_Y_DIMENSION, "PixelYDimension",
            RELATED_SOUND_FILE, "RelatedSoundFile",
            INTEROPERABILITY_IFD_POINTER, "InteroperabilityIFDPointer",
            FLASH_ENERGY, "FlashEnergy",
            FOCAL_PLANE_X_RESOLUTION, "FocalPlaneXResolution",
            FOCAL_PLANE_Y_RESOLUTION, "FocalPlaneYResolution",
            FOCAL_PLANE_RESOLUTION_UNIT, "FocalPlaneResolutionUnit",
            SUBJECT_LOCATION, "SubjectLocation", EXPOSURE_INDEX, "ExposureIndex",
            SENSING_METHOD, "SensingMethod", FILE_SOURCE, "FileSource",
            SCENE_TYPE, "SceneType", CFA_PATTERN, "CFAPattern",
            CUSTOM_RENDERED, "CustomRendered", EXPOSURE_MODE, "ExposureMode",
            WHITE_BALANCE, "WhiteBalance", DIGITAL_ZOOM_RATIO, "DigitalZoomRatio",
            FOCAL_LENGTH_IN_35MM_FILM, "FocalLengthIn35mmFilm",
            SCENE_CAPTURE_TYPE, "SceneCaptureType", GAIN_CONTROL, "GainControl",
            CONTRAST, "Contrast", SATURATION, "Saturation", SHARPNESS, "Sharpness",
            DEVICE_SETTING_DESCRIPTION, "DeviceSettingDescription",
            SUBJECT_DISTANCE_RANGE, "SubjectDistanceRange",
            IMAGE_UNIQUE_ID, "ImageUniqueID", CAMERA_OWNER_NAME, "CameraOwnerName",
            BODY_SERIAL_NUMBER, "BodySerialNumber", LENS_SPECIFICATION, "LensSpecification",
            LENS_MAKE, "LensMake", LENS_MODEL, "LensModel",
            LENS_SERIAL_NUMBER, "LensSerialNumber", GAMMA, "Gamma",
            INTEROPERABILITY_INDEX, "InteroperabilityIndex",
            INTEROPERABILITY_VERSION, "InteroperabilityVersion",
            RELATED_IMAGE_FILE_FORMAT, "RelatedImageFileFormat",
            RELATED_IMAGE_WIDTH, "RelatedImageWidth", RELATED_IMAGE_LENGTH, "RelatedImageLength",
        };
        Object[] gpsNames = {
            GPS_VERSION_ID, "GPSVersionID", GPS_LATITUDE_REF, "GPSLatitudeRef",
            GPS_LATITUDE, "GPSLatitude", GPS_LONGITUDE_REF, "GPSLongitudeRef",
            GPS_LONGITUDE, "GPSLongitude", GPS_ALTITUDE_REF, "GPSAltitudeRef",
            GPS_ALTITUDE, "GPSAltitude", GPS_TIME_STAMP, "GPSTimeStamp",
            GPS_SATELLITES, "GPSSatellites", GPS_STATUS, "GPSStatus",
            GPS_MEASURE_MODE, "GPSMeasureMode", GPS_DOP, "GPSDOP",
            GPS_SPEED_REF, "GPSSpeedRef", GPS_SPEED, "GPSSpeed",
            GPS_TRACK_REF, "GPSTrackRef", GPS_TRACK, "GPSTrack",
            GPS_IMG_DIRECTION_REF, "GPSImgDirectionRef", GPS_IMG_DIRECTION, "GPSImgDirection",
            GPS_MAP_DATUM, "GPSMapDatum",
            GPS_DEST_LATITUDE_REF, "GPSDestLatitudeRef", GPS_DEST_LATITUDE, "GPSDestLatitude",
            GPS_DEST_LONGITUDE_REF, "GPSDestLongitudeRef", GPS_DEST_LONGITUDE, "GPSDestLongitude",
            GPS_DEST_BEARING_REF, "GPSDestBearingRef", GPS_DEST_BEARING, "GPSDestBearing",
            GPS_DEST_DISTANCE_REF, "GPSDestDistanceRef", GPS_DEST_DISTANCE, "GPSDestDistance",
            GPS_PROCESSING_METHOD, "GPSProcessingMethod",
            GPS_AREA_INFORMATION, "GPSAreaInformation", GPS_DATE_STAMP, "GPSDateStamp",
            GPS_DIFFERENTIAL, "GPSDifferential",
            GPS_H_POSITIONING_ERROR, "GPSHPositioningError",
        };
        fill(NAMES, names);
        fill(GPS_NAMES, gpsNames);
    }

    private static void fill(Map<Integer, String> map, Object[] pairs) {
        for (int i = 0; i < pairs.length; i += 2) {
            if (map.put((Integer) pairs[i], (String) pairs[i + 1]) != null) {
                throw new AssertionError("tag listed twice: " + pairs[i + 1]);
            }
        }
    }

    /** The standard name of {@code tag} in the chosen list, or null when it is not one of ours. */
    public static String name(int tag, boolean gps) {
        return (gps ? GPS_NAMES : NAMES).get(tag);
    }

    /** {@link #name}, or the number as {@code 0x} and four hex digits when it has no name here. */
    public static String nameOrNumber(int tag, boolean gps) {
        String n = name(tag, gps);
        return n != null ? n : String.format("0x%04X", tag);
    }

    /** The tag named {@code name} in the chosen list, or -1. */
    public static int tagOf(String name, boolean gps) {
        for (Map.Entry<Integer, String> e : (gps ? GPS_NAMES : NAMES).entrySet()) {
            if (e.getValue().equals(name)) return e.getKey();
        }
        return -1;
    }

    /**
     * Every tag named here for the chosen list, in the order of the standards' tables,
     * leaving out those that no query finds (Orientation, the thumbnail's offset and
     * length, the directory pointers). A fresh array each call.
     */
    public static int[] known(boolean gps) {
        return (gps ? GPS_NAMES : NAMES).keySet().stream()
                .mapToInt(Integer::intValue)
                .filter(t -> gps || !isHeldByTheReader(t))
                .toArray();
    }

    /** True for the entries the library takes out of the list while reading. */
    public static boolean isHeldByTheReader(int tag) {
        return tag == ORIENTATION || tag == JPEG_INTERCHANGE_FORMAT
                || tag == JPEG_INTERCHANGE_FORMAT_LENGTH || tag == EXIF_IFD_POINTER
                || tag == GPS_INFO_IFD_POINTER || tag == INTEROPERABILITY_IFD_POINTER;
    }
}
