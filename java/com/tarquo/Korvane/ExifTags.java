package com.tarquo.Korvane;

import java.util.LinkedHashMap;
import java.util.Map;

/**
 * Tag numbers of the common IFD0, Exif, Interoperability and GPS entries (TIFF 6.0,
 * EXIF 2.3) and their names, as plain {@code int} constants.
 *
 * <p>{@link ExifTag} carries the same tags with their directory, and is what the typed
 * getters of {@link ExifParser} take: prefer it. These numbers serve callers of the natives
 * and code written before it.
 *
 * <p>Tag numbers of the GPS directory overlap those of the other directories (1 is
 * GPSLatitudeRef in GPS and InteroperabilityIndex in the Interoperability directory), so
 * every lookup here says which list it means, as the natives do: {@code gps} true is the
 * GPS directory, false the flattened IFD0, Exif, Interoperability and IFD1 entries.
 *
 * <p>The entries the library holds as fields or follows instead of listing them
 * (Orientation, the thumbnail's offset and length, and the three directory pointers)
 * have constants and names here too, but no query ever finds them: read the orientation
 * with {@link ExifParser#orientation()} and {@link ExifParser#degrees()} and the thumbnail
 * with {@link ExifParser#thumbnail()}.
 * Entries stored as UNDEFINED (ExifVersion, MakerNote, UserComment and others) are not
 * returned by the library either.
 */
public final class ExifTags {
    private ExifTags() {}

    // IFD0 (and IFD1, the thumbnail's directory): TIFF 6.0 baseline and extension tags.
    /** ImageWidth. Number of columns of the image (in IFD1, of the thumbnail). */
    public static final int IMAGE_WIDTH = 0x0100;
    /** ImageLength. Number of rows of the image (in IFD1, of the thumbnail). */
    public static final int IMAGE_LENGTH = 0x0101;
    /** BitsPerSample. Bits per component. */
    public static final int BITS_PER_SAMPLE = 0x0102;
    /** Compression. Compression scheme: 1 uncompressed, 6 JPEG (the thumbnail's, in IFD1). */
    public static final int COMPRESSION = 0x0103;
    /** PhotometricInterpretation. Pixel composition: 2 RGB, 6 YCbCr. */
    public static final int PHOTOMETRIC_INTERPRETATION = 0x0106;
    /** ImageDescription. Title of the image (ASCII). */
    public static final int IMAGE_DESCRIPTION = 0x010E;
    /** Make. Maker of the camera (ASCII). */
    public static final int MAKE = 0x010F;
    /** Model. Model of the camera (ASCII). */
    public static final int MODEL = 0x0110;
    /**
     * Orientation. The EXIF orientation, 1 to 8. Held by the library as {@link
     * ExifParser#orientation()} and {@link ExifParser#degrees()}; never found by a query.
     */
    public static final int ORIENTATION = 0x0112;
    /** SamplesPerPixel. Number of components per pixel. */
    public static final int SAMPLES_PER_PIXEL = 0x0115;
    /** XResolution. Pixels per ResolutionUnit across the image. */
    public static final int X_RESOLUTION = 0x011A;
    /** YResolution. Pixels per ResolutionUnit down the image. */
    public static final int Y_RESOLUTION = 0x011B;
    /** PlanarConfiguration. Chunky (1) or planar (2) storage of the components. */
    public static final int PLANAR_CONFIGURATION = 0x011C;
    /** ResolutionUnit. Unit of XResolution and YResolution: 2 inch, 3 centimetre. */
    public static final int RESOLUTION_UNIT = 0x0128;
    /** TransferFunction. Transfer function, a table of SHORTs (the first is returned). */
    public static final int TRANSFER_FUNCTION = 0x012D;
    /** Software. Software that wrote the file (ASCII). */
    public static final int SOFTWARE = 0x0131;
    /** DateTime. Date and time the file was last changed, {@code YYYY:MM:DD HH:MM:SS}. */
    public static final int DATE_TIME = 0x0132;
    /** Artist. Person who made the image (ASCII). */
    public static final int ARTIST = 0x013B;
    /** WhitePoint. Chromaticity of the white point (the first of two RATIONALs is returned). */
    public static final int WHITE_POINT = 0x013E;
    /**
     * PrimaryChromaticities. Chromaticities of the three primaries (the first of six RATIONALs is
     * returned).
     */
    public static final int PRIMARY_CHROMATICITIES = 0x013F;
    /**
     * JPEGInterchangeFormat. Offset of the thumbnail. Held by the library; never found by a query:
     * read the thumbnail with {@link ExifParser#thumbnail()}.
     */
    public static final int JPEG_INTERCHANGE_FORMAT = 0x0201;
    /**
     * JPEGInterchangeFormatLength. Length of the thumbnail. Held by the library; never found by a
     * query.
     */
    public static final int JPEG_INTERCHANGE_FORMAT_LENGTH = 0x0202;
    /** YCbCrCoefficients. Coefficients of the RGB to YCbCr matrix (the first is returned). */
    public static final int YCBCR_COEFFICIENTS = 0x0211;
    /**
     * YCbCrSubSampling. Chroma subsampling: 2, 1 for 4:2:2, 2, 2 for 4:2:0 (the first is returned).
     */
    public static final int YCBCR_SUB_SAMPLING = 0x0212;
    /** YCbCrPositioning. Position of the chroma samples: 1 centred, 2 co-sited. */
    public static final int YCBCR_POSITIONING = 0x0213;
    /** ReferenceBlackWhite. Reference black and white values (the first of six is returned). */
    public static final int REFERENCE_BLACK_WHITE = 0x0214;
    /** Copyright. Copyright notice (ASCII). */
    public static final int COPYRIGHT = 0x8298;
    /**
     * ExifIFDPointer. Offset of the Exif directory. Followed by the library; never found by a
     * query.
     */
    public static final int EXIF_IFD_POINTER = 0x8769;
    /**
     * GPSInfoIFDPointer. Offset of the GPS directory. Followed by the library; never found by a
     * query.
     */
    public static final int GPS_INFO_IFD_POINTER = 0x8825;

    // Exif sub-directory (EXIF 2.3, 4.6.5).
    /** ExposureTime. Exposure time in seconds. */
    public static final int EXPOSURE_TIME = 0x829A;
    /** FNumber. F number of the exposure. */
    public static final int F_NUMBER = 0x829D;
    /**
     * ExposureProgram. Exposure program: 1 manual, 2 normal, 3 aperture priority, 4 shutter
     * priority, 5 to 8 scene programs.
     */
    public static final int EXPOSURE_PROGRAM = 0x8822;
    /** SpectralSensitivity. Spectral sensitivity of each channel (ASCII). */
    public static final int SPECTRAL_SENSITIVITY = 0x8824;
    /**
     * ISOSpeedRatings. Sensitivity, as an ISO speed; named PhotographicSensitivity since EXIF 2.3.
     */
    public static final int ISO_SPEED_RATINGS = 0x8827;
    /**
     * OECF. Opto-electronic conversion function. Stored as UNDEFINED, which the library does not
     * return: no query finds it.
     */
    public static final int OECF = 0x8828;
    /**
     * SensitivityType. Which sensitivity PhotographicSensitivity gives: 1 standard output
     * sensitivity, 2 recommended exposure index, 3 ISO speed, 4 to 7 combinations.
     */
    public static final int SENSITIVITY_TYPE = 0x8830;
    /** StandardOutputSensitivity. Standard output sensitivity (ISO 12232). */
    public static final int STANDARD_OUTPUT_SENSITIVITY = 0x8831;
    /** RecommendedExposureIndex. Recommended exposure index (ISO 12232). */
    public static final int RECOMMENDED_EXPOSURE_INDEX = 0x8832;
    /** ISOSpeed. ISO speed (ISO 12232). */
    public static final int ISO_SPEED = 0x8833;
    /** ISOSpeedLatitudeyyy. ISO speed latitude yyy (ISO 12232). */
    public static final int ISO_SPEED_LATITUDE_YYY = 0x8834;
    /** ISOSpeedLatitudezzz. ISO speed latitude zzz (ISO 12232). */
    public static final int ISO_SPEED_LATITUDE_ZZZ = 0x8835;
    /**
     * ExifVersion. Version of the EXIF standard, four digits such as 0230. Stored as UNDEFINED,
     * which the library does not return: no query finds it.
     */
    public static final int EXIF_VERSION = 0x9000;
    /** DateTimeOriginal. Date and time the picture was taken, {@code YYYY:MM:DD HH:MM:SS}. */
    public static final int DATE_TIME_ORIGINAL = 0x9003;
    /**
     * DateTimeDigitized. Date and time the picture was stored as digital data, {@code YYYY:MM:DD
     * HH:MM:SS}.
     */
    public static final int DATE_TIME_DIGITIZED = 0x9004;
    /** OffsetTime. Offset from UTC of DateTime, {@code +HH:MM} or {@code -HH:MM} (EXIF 2.31). */
    public static final int OFFSET_TIME = 0x9010;
    /**
     * OffsetTimeOriginal. Offset from UTC of DateTimeOriginal, {@code +HH:MM} or {@code -HH:MM}
     * (EXIF 2.31).
     */
    public static final int OFFSET_TIME_ORIGINAL = 0x9011;
    /**
     * OffsetTimeDigitized. Offset from UTC of DateTimeDigitized, {@code +HH:MM} or {@code -HH:MM}
     * (EXIF 2.31).
     */
    public static final int OFFSET_TIME_DIGITIZED = 0x9012;
    /**
     * ComponentsConfiguration. Order of the components. Stored as UNDEFINED, which the library does
     * not return: no query finds it.
     */
    public static final int COMPONENTS_CONFIGURATION = 0x9101;
    /** CompressedBitsPerPixel. Compression ratio, in bits per pixel. */
    public static final int COMPRESSED_BITS_PER_PIXEL = 0x9102;
    /** ShutterSpeedValue. Shutter speed in APEX units. */
    public static final int SHUTTER_SPEED_VALUE = 0x9201;
    /** ApertureValue. Lens aperture in APEX units. */
    public static final int APERTURE_VALUE = 0x9202;
    /** BrightnessValue. Brightness of the subject in APEX units. */
    public static final int BRIGHTNESS_VALUE = 0x9203;
    /** ExposureBiasValue. Exposure compensation in APEX units (EV). */
    public static final int EXPOSURE_BIAS_VALUE = 0x9204;
    /** MaxApertureValue. Widest aperture of the lens in APEX units. */
    public static final int MAX_APERTURE_VALUE = 0x9205;
    /** SubjectDistance. Distance to the subject in metres. */
    public static final int SUBJECT_DISTANCE = 0x9206;
    /**
     * MeteringMode. Metering mode: 1 average, 2 centre-weighted, 3 spot, 4 multi-spot, 5 pattern, 6
     * partial.
     */
    public static final int METERING_MODE = 0x9207;
    /**
     * LightSource. Kind of light source: 0 unknown, 1 daylight, 2 fluorescent, 3 tungsten, 4 flash,
     * and others.
     */
    public static final int LIGHT_SOURCE = 0x9208;
    /** Flash. Flash status bits; bit 0 set when the flash fired. */
    public static final int FLASH = 0x9209;
    /** FocalLength. Focal length of the lens in millimetres. */
    public static final int FOCAL_LENGTH = 0x920A;
    /** SubjectArea. Position and size of the main subject (the first SHORT is returned). */
    public static final int SUBJECT_AREA = 0x9214;
    /**
     * MakerNote. The maker's own data. Stored as UNDEFINED, which the library does not return: no
     * query finds it.
     */
    public static final int MAKER_NOTE = 0x927C;
    /**
     * UserComment. Comment with its character code. Stored as UNDEFINED, which the library does not
     * return: no query finds it.
     */
    public static final int USER_COMMENT = 0x9286;
    /** SubSecTime. Fraction of a second of DateTime, as decimal digits (ASCII). */
    public static final int SUB_SEC_TIME = 0x9290;
    /** SubSecTimeOriginal. Fraction of a second of DateTimeOriginal, as decimal digits (ASCII). */
    public static final int SUB_SEC_TIME_ORIGINAL = 0x9291;
    /**
     * SubSecTimeDigitized. Fraction of a second of DateTimeDigitized, as decimal digits (ASCII).
     */
    public static final int SUB_SEC_TIME_DIGITIZED = 0x9292;
    /**
     * FlashpixVersion. Version of the Flashpix format supported. Stored as UNDEFINED, which the
     * library does not return: no query finds it.
     */
    public static final int FLASHPIX_VERSION = 0xA000;
    /** ColorSpace. Colour space: 1 sRGB, 65535 uncalibrated. */
    public static final int COLOR_SPACE = 0xA001;
    /** PixelXDimension. Width of the compressed image as the camera states it. */
    public static final int PIXEL_X_DIMENSION = 0xA002;
    /** PixelYDimension. Height of the compressed image as the camera states it. */
    public static final int PIXEL_Y_DIMENSION = 0xA003;
    /** RelatedSoundFile. Name of an audio file recorded with the image (ASCII). */
    public static final int RELATED_SOUND_FILE = 0xA004;
    /**
     * InteroperabilityIFDPointer. Offset of the Interoperability directory. Followed by the
     * library; never found by a query.
     */
    public static final int INTEROPERABILITY_IFD_POINTER = 0xA005;
    /** FlashEnergy. Strobe energy in beam candle power seconds. */
    public static final int FLASH_ENERGY = 0xA20B;
    /** FocalPlaneXResolution. Sensor pixels per FocalPlaneResolutionUnit across. */
    public static final int FOCAL_PLANE_X_RESOLUTION = 0xA20E;
    /** FocalPlaneYResolution. Sensor pixels per FocalPlaneResolutionUnit down. */
    public static final int FOCAL_PLANE_Y_RESOLUTION = 0xA20F;
    /** FocalPlaneResolutionUnit. Unit of the focal plane resolutions: 2 inch, 3 centimetre. */
    public static final int FOCAL_PLANE_RESOLUTION_UNIT = 0xA210;
    /** SubjectLocation. Position of the main subject (the first SHORT is returned). */
    public static final int SUBJECT_LOCATION = 0xA214;
    /** ExposureIndex. Exposure index chosen on the camera. */
    public static final int EXPOSURE_INDEX = 0xA215;
    /** SensingMethod. Kind of image sensor: 2 one-chip colour area sensor, and others. */
    public static final int SENSING_METHOD = 0xA217;
    /**
     * FileSource. Source of the image, 3 for a digital still camera. Stored as UNDEFINED, which the
     * library does not return: no query finds it.
     */
    public static final int FILE_SOURCE = 0xA300;
    /**
     * SceneType. 1 for a directly photographed image. Stored as UNDEFINED, which the library does
     * not return: no query finds it.
     */
    public static final int SCENE_TYPE = 0xA301;
    /**
     * CFAPattern. Colour filter array pattern of the sensor. Stored as UNDEFINED, which the library
     * does not return: no query finds it.
     */
    public static final int CFA_PATTERN = 0xA302;
    /** CustomRendered. 0 normal processing, 1 custom processing. */
    public static final int CUSTOM_RENDERED = 0xA401;
    /** ExposureMode. 0 auto exposure, 1 manual, 2 auto bracket. */
    public static final int EXPOSURE_MODE = 0xA402;
    /** WhiteBalance. 0 auto white balance, 1 manual. */
    public static final int WHITE_BALANCE = 0xA403;
    /** DigitalZoomRatio. Digital zoom ratio; 0 when none was used. */
    public static final int DIGITAL_ZOOM_RATIO = 0xA404;
    /** FocalLengthIn35mmFilm. Equivalent focal length for 35 mm film, in millimetres. */
    public static final int FOCAL_LENGTH_IN_35MM_FILM = 0xA405;
    /** SceneCaptureType. 0 standard, 1 landscape, 2 portrait, 3 night scene. */
    public static final int SCENE_CAPTURE_TYPE = 0xA406;
    /** GainControl. Gain applied: 0 none, 1 low up, 2 high up, 3 low down, 4 high down. */
    public static final int GAIN_CONTROL = 0xA407;
    /** Contrast. Contrast processing: 0 normal, 1 soft, 2 hard. */
    public static final int CONTRAST = 0xA408;
    /** Saturation. Saturation processing: 0 normal, 1 low, 2 high. */
    public static final int SATURATION = 0xA409;
    /** Sharpness. Sharpness processing: 0 normal, 1 soft, 2 hard. */
    public static final int SHARPNESS = 0xA40A;
    /**
     * DeviceSettingDescription. Camera settings. Stored as UNDEFINED, which the library does not
     * return: no query finds it.
     */
    public static final int DEVICE_SETTING_DESCRIPTION = 0xA40B;
    /** SubjectDistanceRange. 0 unknown, 1 macro, 2 close view, 3 distant view. */
    public static final int SUBJECT_DISTANCE_RANGE = 0xA40C;
    /** ImageUniqueID. Identifier of the image, 32 hexadecimal digits (ASCII). */
    public static final int IMAGE_UNIQUE_ID = 0xA420;
    /** CameraOwnerName. Owner of the camera (ASCII). */
    public static final int CAMERA_OWNER_NAME = 0xA430;
    /** BodySerialNumber. Serial number of the camera body (ASCII). */
    public static final int BODY_SERIAL_NUMBER = 0xA431;
    /**
     * LensSpecification. Shortest and longest focal length and their widest F numbers (the first of
     * four is returned).
     */
    public static final int LENS_SPECIFICATION = 0xA432;
    /** LensMake. Maker of the lens (ASCII). */
    public static final int LENS_MAKE = 0xA433;
    /** LensModel. Model of the lens (ASCII). */
    public static final int LENS_MODEL = 0xA434;
    /** LensSerialNumber. Serial number of the lens (ASCII). */
    public static final int LENS_SERIAL_NUMBER = 0xA435;
    /** Gamma. Gamma coefficient of the image. */
    public static final int GAMMA = 0xA500;

    // Interoperability directory (EXIF 2.3, 4.6.7); its entries share the list with IFD0's.
    /** InteroperabilityIndex. Interoperability rule, such as {@code R98} (ASCII). */
    public static final int INTEROPERABILITY_INDEX = 0x0001;
    /**
     * InteroperabilityVersion. Version of the interoperability rule. Stored as UNDEFINED, which the
     * library does not return: no query finds it.
     */
    public static final int INTEROPERABILITY_VERSION = 0x0002;
    /** RelatedImageFileFormat. File format of the related image (ASCII). */
    public static final int RELATED_IMAGE_FILE_FORMAT = 0x1000;
    /** RelatedImageWidth. Width of the related image. */
    public static final int RELATED_IMAGE_WIDTH = 0x1001;
    /** RelatedImageLength. Height of the related image. */
    public static final int RELATED_IMAGE_LENGTH = 0x1002;

    // GPS directory (EXIF 2.3, 4.6.6): query these with gps = true.
    /**
     * GPSVersionID. Version of the GPS directory, four BYTEs such as 2, 3, 0, 0 (the first is
     * returned).
     */
    public static final int GPS_VERSION_ID = 0x0000;
    /** GPSLatitudeRef. {@code N} north or {@code S} south (ASCII). */
    public static final int GPS_LATITUDE_REF = 0x0001;
    /** GPSLatitude. Latitude as three RATIONALs: degrees, minutes, seconds. */
    public static final int GPS_LATITUDE = 0x0002;
    /** GPSLongitudeRef. {@code E} east or {@code W} west (ASCII). */
    public static final int GPS_LONGITUDE_REF = 0x0003;
    /** GPSLongitude. Longitude as three RATIONALs: degrees, minutes, seconds. */
    public static final int GPS_LONGITUDE = 0x0004;
    /** GPSAltitudeRef. 0 above sea level, 1 below (BYTE). */
    public static final int GPS_ALTITUDE_REF = 0x0005;
    /** GPSAltitude. Altitude in metres, as a distance from sea level. */
    public static final int GPS_ALTITUDE = 0x0006;
    /** GPSTimeStamp. Time of day in UTC as three RATIONALs: hours, minutes, seconds. */
    public static final int GPS_TIME_STAMP = 0x0007;
    /** GPSSatellites. Satellites used for the measurement (ASCII). */
    public static final int GPS_SATELLITES = 0x0008;
    /** GPSStatus. {@code A} measurement in progress, {@code V} interrupted (ASCII). */
    public static final int GPS_STATUS = 0x0009;
    /**
     * GPSMeasureMode. {@code 2} two-dimensional, {@code 3} three-dimensional measurement (ASCII).
     */
    public static final int GPS_MEASURE_MODE = 0x000A;
    /** GPSDOP. Dilution of precision of the measurement. */
    public static final int GPS_DOP = 0x000B;
    /** GPSSpeedRef. Unit of GPSSpeed: {@code K} km/h, {@code M} mph, {@code N} knots (ASCII). */
    public static final int GPS_SPEED_REF = 0x000C;
    /** GPSSpeed. Speed of the receiver. */
    public static final int GPS_SPEED = 0x000D;
    /**
     * GPSTrackRef. Reference of GPSTrack: {@code T} true north, {@code M} magnetic north (ASCII).
     */
    public static final int GPS_TRACK_REF = 0x000E;
    /** GPSTrack. Direction of movement in degrees, 0 to 359.99. */
    public static final int GPS_TRACK = 0x000F;
    /**
     * GPSImgDirectionRef. Reference of GPSImgDirection: {@code T} true north, {@code M} magnetic
     * north (ASCII).
     */
    public static final int GPS_IMG_DIRECTION_REF = 0x0010;
    /** GPSImgDirection. Direction the camera pointed, in degrees, 0 to 359.99. */
    public static final int GPS_IMG_DIRECTION = 0x0011;
    /** GPSMapDatum. Geodetic datum, such as {@code WGS-84} (ASCII). */
    public static final int GPS_MAP_DATUM = 0x0012;
    /** GPSDestLatitudeRef. {@code N} or {@code S} for GPSDestLatitude (ASCII). */
    public static final int GPS_DEST_LATITUDE_REF = 0x0013;
    /** GPSDestLatitude. Latitude of the destination: degrees, minutes, seconds. */
    public static final int GPS_DEST_LATITUDE = 0x0014;
    /** GPSDestLongitudeRef. {@code E} or {@code W} for GPSDestLongitude (ASCII). */
    public static final int GPS_DEST_LONGITUDE_REF = 0x0015;
    /** GPSDestLongitude. Longitude of the destination: degrees, minutes, seconds. */
    public static final int GPS_DEST_LONGITUDE = 0x0016;
    /**
     * GPSDestBearingRef. Reference of GPSDestBearing: {@code T} true north, {@code M} magnetic
     * north (ASCII).
     */
    public static final int GPS_DEST_BEARING_REF = 0x0017;
    /** GPSDestBearing. Bearing to the destination in degrees. */
    public static final int GPS_DEST_BEARING = 0x0018;
    /**
     * GPSDestDistanceRef. Unit of GPSDestDistance: {@code K} kilometres, {@code M} miles, {@code N}
     * nautical miles (ASCII).
     */
    public static final int GPS_DEST_DISTANCE_REF = 0x0019;
    /** GPSDestDistance. Distance to the destination. */
    public static final int GPS_DEST_DISTANCE = 0x001A;
    /**
     * GPSProcessingMethod. Name of the positioning method. Stored as UNDEFINED, which the library
     * does not return: no query finds it.
     */
    public static final int GPS_PROCESSING_METHOD = 0x001B;
    /**
     * GPSAreaInformation. Name of the area. Stored as UNDEFINED, which the library does not return:
     * no query finds it.
     */
    public static final int GPS_AREA_INFORMATION = 0x001C;
    /** GPSDateStamp. Date in UTC, {@code YYYY:MM:DD} (ASCII). */
    public static final int GPS_DATE_STAMP = 0x001D;
    /** GPSDifferential. 1 when a differential correction was applied. */
    public static final int GPS_DIFFERENTIAL = 0x001E;
    /** GPSHPositioningError. Horizontal positioning error in metres. */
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
            COPYRIGHT, "Copyright", EXIF_IFD_POINTER, "ExifIFDPointer",
            GPS_INFO_IFD_POINTER, "GPSInfoIFDPointer", EXPOSURE_TIME, "ExposureTime",
            F_NUMBER, "FNumber", EXPOSURE_PROGRAM, "ExposureProgram",
            SPECTRAL_SENSITIVITY, "SpectralSensitivity", ISO_SPEED_RATINGS, "ISOSpeedRatings",
            OECF, "OECF", SENSITIVITY_TYPE, "SensitivityType",
            STANDARD_OUTPUT_SENSITIVITY, "StandardOutputSensitivity",
            RECOMMENDED_EXPOSURE_INDEX, "RecommendedExposureIndex", ISO_SPEED, "ISOSpeed",
            ISO_SPEED_LATITUDE_YYY, "ISOSpeedLatitudeyyy",
            ISO_SPEED_LATITUDE_ZZZ, "ISOSpeedLatitudezzz", EXIF_VERSION, "ExifVersion",
            DATE_TIME_ORIGINAL, "DateTimeOriginal", DATE_TIME_DIGITIZED, "DateTimeDigitized",
            OFFSET_TIME, "OffsetTime", OFFSET_TIME_ORIGINAL, "OffsetTimeOriginal",
            OFFSET_TIME_DIGITIZED, "OffsetTimeDigitized",
            COMPONENTS_CONFIGURATION, "ComponentsConfiguration",
            COMPRESSED_BITS_PER_PIXEL, "CompressedBitsPerPixel",
            SHUTTER_SPEED_VALUE, "ShutterSpeedValue", APERTURE_VALUE, "ApertureValue",
            BRIGHTNESS_VALUE, "BrightnessValue", EXPOSURE_BIAS_VALUE, "ExposureBiasValue",
            MAX_APERTURE_VALUE, "MaxApertureValue", SUBJECT_DISTANCE, "SubjectDistance",
            METERING_MODE, "MeteringMode", LIGHT_SOURCE, "LightSource", FLASH, "Flash",
            FOCAL_LENGTH, "FocalLength", SUBJECT_AREA, "SubjectArea", MAKER_NOTE, "MakerNote",
            USER_COMMENT, "UserComment", SUB_SEC_TIME, "SubSecTime",
            SUB_SEC_TIME_ORIGINAL, "SubSecTimeOriginal",
            SUB_SEC_TIME_DIGITIZED, "SubSecTimeDigitized", FLASHPIX_VERSION, "FlashpixVersion",
            COLOR_SPACE, "ColorSpace", PIXEL_X_DIMENSION, "PixelXDimension",
            PIXEL_Y_DIMENSION, "PixelYDimension", RELATED_SOUND_FILE, "RelatedSoundFile",
            INTEROPERABILITY_IFD_POINTER, "InteroperabilityIFDPointer", FLASH_ENERGY, "FlashEnergy",
            FOCAL_PLANE_X_RESOLUTION, "FocalPlaneXResolution",
            FOCAL_PLANE_Y_RESOLUTION, "FocalPlaneYResolution",
            FOCAL_PLANE_RESOLUTION_UNIT, "FocalPlaneResolutionUnit",
            SUBJECT_LOCATION, "SubjectLocation", EXPOSURE_INDEX, "ExposureIndex",
            SENSING_METHOD, "SensingMethod", FILE_SOURCE, "FileSource", SCENE_TYPE, "SceneType",
            CFA_PATTERN, "CFAPattern", CUSTOM_RENDERED, "CustomRendered",
            EXPOSURE_MODE, "ExposureMode", WHITE_BALANCE, "WhiteBalance",
            DIGITAL_ZOOM_RATIO, "DigitalZoomRatio",
            FOCAL_LENGTH_IN_35MM_FILM, "FocalLengthIn35mmFilm",
            SCENE_CAPTURE_TYPE, "SceneCaptureType", GAIN_CONTROL, "GainControl",
            CONTRAST, "Contrast", SATURATION, "Saturation", SHARPNESS, "Sharpness",
            DEVICE_SETTING_DESCRIPTION, "DeviceSettingDescription",
            SUBJECT_DISTANCE_RANGE, "SubjectDistanceRange", IMAGE_UNIQUE_ID, "ImageUniqueID",
            CAMERA_OWNER_NAME, "CameraOwnerName", BODY_SERIAL_NUMBER, "BodySerialNumber",
            LENS_SPECIFICATION, "LensSpecification", LENS_MAKE, "LensMake", LENS_MODEL, "LensModel",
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
            GPS_MEASURE_MODE, "GPSMeasureMode", GPS_DOP, "GPSDOP", GPS_SPEED_REF, "GPSSpeedRef",
            GPS_SPEED, "GPSSpeed", GPS_TRACK_REF, "GPSTrackRef", GPS_TRACK, "GPSTrack",
            GPS_IMG_DIRECTION_REF, "GPSImgDirectionRef", GPS_IMG_DIRECTION, "GPSImgDirection",
            GPS_MAP_DATUM, "GPSMapDatum", GPS_DEST_LATITUDE_REF, "GPSDestLatitudeRef",
            GPS_DEST_LATITUDE, "GPSDestLatitude", GPS_DEST_LONGITUDE_REF, "GPSDestLongitudeRef",
            GPS_DEST_LONGITUDE, "GPSDestLongitude", GPS_DEST_BEARING_REF, "GPSDestBearingRef",
            GPS_DEST_BEARING, "GPSDestBearing", GPS_DEST_DISTANCE_REF, "GPSDestDistanceRef",
            GPS_DEST_DISTANCE, "GPSDestDistance", GPS_PROCESSING_METHOD, "GPSProcessingMethod",
            GPS_AREA_INFORMATION, "GPSAreaInformation", GPS_DATE_STAMP, "GPSDateStamp",
            GPS_DIFFERENTIAL, "GPSDifferential", GPS_H_POSITIONING_ERROR, "GPSHPositioningError",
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

    /**
     * The standard name of a tag.
     *
     * @param tag the tag number
     * @param gps true for the GPS directory, false for the other directories
     * @return the name as the standards spell it, or null when the tag is not one of these
     */
    public static String name(int tag, boolean gps) {
        return (gps ? GPS_NAMES : NAMES).get(tag);
    }

    /**
     * The standard name of a tag, or its number when it has none here.
     *
     * @param tag the tag number
     * @param gps true for the GPS directory, false for the other directories
     * @return {@link #name}, or the number as {@code 0x} and four hexadecimal digits
     */
    public static String nameOrNumber(int tag, boolean gps) {
        String n = name(tag, gps);
        return n != null ? n : String.format("0x%04X", tag);
    }

    /**
     * The number of the tag with a given name, found as {@link ExifTag#forName} finds it:
     * without regard to case, spaces or underscores, and under the other names a tag goes
     * by (PhotographicSensitivity for ISOSpeedRatings, say).
     *
     * @param name a tag name
     * @param gps true to look in the GPS directory, false in the other directories
     * @return the tag number, or -1 when no tag of that list has the name
     */
    public static int tagOf(String name, boolean gps) {
        ExifTag t = ExifTag.forName(name);
        return t != null && t.isGps() == gps ? t.number() : -1;
    }

    /**
     * Every tag named here for the chosen list, in the order of the standards' tables,
     * leaving out those that no query finds (Orientation, the thumbnail's offset and
     * length, the directory pointers).
     *
     * @param gps true for the GPS directory, false for the other directories
     * @return the tag numbers, a fresh array each call
     */
    public static int[] known(boolean gps) {
        return (gps ? GPS_NAMES : NAMES).keySet().stream()
                .mapToInt(Integer::intValue)
                .filter(t -> gps || !isHeldByTheReader(t))
                .toArray();
    }

    /**
     * Whether the library takes a tag out of the list while reading.
     *
     * @param tag a tag number of the non-GPS list
     * @return true for Orientation, the thumbnail's offset and length and the three
     *     directory pointers, which no query finds
     */
    public static boolean isHeldByTheReader(int tag) {
        return tag == ORIENTATION || tag == JPEG_INTERCHANGE_FORMAT
                || tag == JPEG_INTERCHANGE_FORMAT_LENGTH || tag == EXIF_IFD_POINTER
                || tag == GPS_INFO_IFD_POINTER || tag == INTEROPERABILITY_IFD_POINTER;
    }
}
