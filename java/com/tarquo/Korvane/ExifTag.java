package com.tarquo.Korvane;

import java.util.ArrayList;
import java.util.Collections;
import java.util.HashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;

/**
 * One EXIF or GPS tag: its number together with the directory it belongs to, so that a
 * query through {@link ExifParser} always looks in the right list.
 *
 * <p>Tag numbers of the GPS directory overlap those of the other directories: 1 is
 * GPSLatitudeRef in the GPS directory and InteroperabilityIndex in the Interoperability
 * directory. A bare number with a {@code gps} flag (as the natives take them) reads the
 * wrong tag when the flag is wrong; a constant of this class cannot.
 *
 * <pre>
 * String ref = jpeg.getString(ExifTag.GPS_LATITUDE_REF);      // "N" or "S"
 * ExifTag iso = ExifTag.forName("photographicSensitivity");   // ISO_SPEED_RATINGS
 * for (ExifTag t : jpeg.tags()) System.out.println(t + " = " + jpeg.value(t));
 * </pre>
 *
 * <p>The constants are the tags of {@link ExifTags}, with the same names. Their numbers
 * and names come from TIFF 6.0 and EXIF 2.3 (2.31 for the time offsets). A tag this class
 * has no constant for is reached with {@link #of(int, boolean)}.
 *
 * <p>Instances are immutable; two are equal when their numbers and directories are.
 */
public final class ExifTag {
    // Filled as the constants below are made, so declared before them.
    private static final List<ExifTag> ALL = new ArrayList<>();
    private static final Map<Integer, ExifTag> BY_NUMBER = new HashMap<>();
    private static final Map<String, ExifTag> BY_NAME = new HashMap<>();

    // IFD0 (and IFD1, the thumbnail's directory): TIFF 6.0 baseline and extension tags.
    /** ImageWidth, 0x0100. Number of columns of the image (in IFD1, of the thumbnail). */
    public static final ExifTag IMAGE_WIDTH = ifd(ExifTags.IMAGE_WIDTH);
    /** ImageLength, 0x0101. Number of rows of the image (in IFD1, of the thumbnail). */
    public static final ExifTag IMAGE_LENGTH = ifd(ExifTags.IMAGE_LENGTH);
    /** BitsPerSample, 0x0102. Bits per component. */
    public static final ExifTag BITS_PER_SAMPLE = ifd(ExifTags.BITS_PER_SAMPLE);
    /**
     * Compression, 0x0103. Compression scheme: 1 uncompressed, 6 JPEG (the thumbnail's, in IFD1).
     */
    public static final ExifTag COMPRESSION = ifd(ExifTags.COMPRESSION);
    /** PhotometricInterpretation, 0x0106. Pixel composition: 2 RGB, 6 YCbCr. */
    public static final ExifTag PHOTOMETRIC_INTERPRETATION = ifd(ExifTags.PHOTOMETRIC_INTERPRETATION);
    /** ImageDescription, 0x010E. Title of the image (ASCII). */
    public static final ExifTag IMAGE_DESCRIPTION = ifd(ExifTags.IMAGE_DESCRIPTION);
    /** Make, 0x010F. Maker of the camera (ASCII). */
    public static final ExifTag MAKE = ifd(ExifTags.MAKE);
    /** Model, 0x0110. Model of the camera (ASCII). */
    public static final ExifTag MODEL = ifd(ExifTags.MODEL);
    /**
     * Orientation, 0x0112. The EXIF orientation, 1 to 8. Held by the library as {@link
     * ExifParser#orientation()} and {@link ExifParser#degrees()}; never found by a query.
     */
    public static final ExifTag ORIENTATION = ifd(ExifTags.ORIENTATION);
    /** SamplesPerPixel, 0x0115. Number of components per pixel. */
    public static final ExifTag SAMPLES_PER_PIXEL = ifd(ExifTags.SAMPLES_PER_PIXEL);
    /** XResolution, 0x011A. Pixels per ResolutionUnit across the image. */
    public static final ExifTag X_RESOLUTION = ifd(ExifTags.X_RESOLUTION);
    /** YResolution, 0x011B. Pixels per ResolutionUnit down the image. */
    public static final ExifTag Y_RESOLUTION = ifd(ExifTags.Y_RESOLUTION);
    /** PlanarConfiguration, 0x011C. Chunky (1) or planar (2) storage of the components. */
    public static final ExifTag PLANAR_CONFIGURATION = ifd(ExifTags.PLANAR_CONFIGURATION);
    /** ResolutionUnit, 0x0128. Unit of XResolution and YResolution: 2 inch, 3 centimetre. */
    public static final ExifTag RESOLUTION_UNIT = ifd(ExifTags.RESOLUTION_UNIT);
    /** TransferFunction, 0x012D. Transfer function, a table of SHORTs (the first is returned). */
    public static final ExifTag TRANSFER_FUNCTION = ifd(ExifTags.TRANSFER_FUNCTION);
    /** Software, 0x0131. Software that wrote the file (ASCII). */
    public static final ExifTag SOFTWARE = ifd(ExifTags.SOFTWARE);
    /** DateTime, 0x0132. Date and time the file was last changed, {@code YYYY:MM:DD HH:MM:SS}. */
    public static final ExifTag DATE_TIME = ifd(ExifTags.DATE_TIME);
    /** Artist, 0x013B. Person who made the image (ASCII). */
    public static final ExifTag ARTIST = ifd(ExifTags.ARTIST);
    /**
     * WhitePoint, 0x013E. Chromaticity of the white point (the first of two RATIONALs is returned).
     */
    public static final ExifTag WHITE_POINT = ifd(ExifTags.WHITE_POINT);
    /**
     * PrimaryChromaticities, 0x013F. Chromaticities of the three primaries (the first of six
     * RATIONALs is returned).
     */
    public static final ExifTag PRIMARY_CHROMATICITIES = ifd(ExifTags.PRIMARY_CHROMATICITIES);
    /**
     * JPEGInterchangeFormat, 0x0201. Offset of the thumbnail. Held by the library; never found by a
     * query: read the thumbnail with {@link ExifParser#thumbnail()}.
     */
    public static final ExifTag JPEG_INTERCHANGE_FORMAT = ifd(ExifTags.JPEG_INTERCHANGE_FORMAT);
    /**
     * JPEGInterchangeFormatLength, 0x0202. Length of the thumbnail. Held by the library; never
     * found by a query.
     */
    public static final ExifTag JPEG_INTERCHANGE_FORMAT_LENGTH = ifd(ExifTags.JPEG_INTERCHANGE_FORMAT_LENGTH);
    /**
     * YCbCrCoefficients, 0x0211. Coefficients of the RGB to YCbCr matrix (the first is returned).
     */
    public static final ExifTag YCBCR_COEFFICIENTS = ifd(ExifTags.YCBCR_COEFFICIENTS);
    /**
     * YCbCrSubSampling, 0x0212. Chroma subsampling: 2, 1 for 4:2:2, 2, 2 for 4:2:0 (the first is
     * returned).
     */
    public static final ExifTag YCBCR_SUB_SAMPLING = ifd(ExifTags.YCBCR_SUB_SAMPLING);
    /** YCbCrPositioning, 0x0213. Position of the chroma samples: 1 centred, 2 co-sited. */
    public static final ExifTag YCBCR_POSITIONING = ifd(ExifTags.YCBCR_POSITIONING);
    /**
     * ReferenceBlackWhite, 0x0214. Reference black and white values (the first of six is returned).
     */
    public static final ExifTag REFERENCE_BLACK_WHITE = ifd(ExifTags.REFERENCE_BLACK_WHITE);
    /** Copyright, 0x8298. Copyright notice (ASCII). */
    public static final ExifTag COPYRIGHT = ifd(ExifTags.COPYRIGHT);
    /**
     * ExifIFDPointer, 0x8769. Offset of the Exif directory. Followed by the library; never found by
     * a query.
     */
    public static final ExifTag EXIF_IFD_POINTER = ifd(ExifTags.EXIF_IFD_POINTER);
    /**
     * GPSInfoIFDPointer, 0x8825. Offset of the GPS directory. Followed by the library; never found
     * by a query.
     */
    public static final ExifTag GPS_INFO_IFD_POINTER = ifd(ExifTags.GPS_INFO_IFD_POINTER);

    // Exif sub-directory (EXIF 2.3, 4.6.5).
    /** ExposureTime, 0x829A. Exposure time in seconds. */
    public static final ExifTag EXPOSURE_TIME = ifd(ExifTags.EXPOSURE_TIME);
    /** FNumber, 0x829D. F number of the exposure. */
    public static final ExifTag F_NUMBER = ifd(ExifTags.F_NUMBER);
    /**
     * ExposureProgram, 0x8822. Exposure program: 1 manual, 2 normal, 3 aperture priority, 4 shutter
     * priority, 5 to 8 scene programs.
     */
    public static final ExifTag EXPOSURE_PROGRAM = ifd(ExifTags.EXPOSURE_PROGRAM);
    /** SpectralSensitivity, 0x8824. Spectral sensitivity of each channel (ASCII). */
    public static final ExifTag SPECTRAL_SENSITIVITY = ifd(ExifTags.SPECTRAL_SENSITIVITY);
    /**
     * ISOSpeedRatings, 0x8827. Sensitivity, as an ISO speed; named PhotographicSensitivity since
     * EXIF 2.3.
     */
    public static final ExifTag ISO_SPEED_RATINGS = ifd(ExifTags.ISO_SPEED_RATINGS);
    /**
     * OECF, 0x8828. Opto-electronic conversion function. Stored as UNDEFINED, which the library
     * does not return: no query finds it.
     */
    public static final ExifTag OECF = ifd(ExifTags.OECF);
    /**
     * SensitivityType, 0x8830. Which sensitivity PhotographicSensitivity gives: 1 standard output
     * sensitivity, 2 recommended exposure index, 3 ISO speed, 4 to 7 combinations.
     */
    public static final ExifTag SENSITIVITY_TYPE = ifd(ExifTags.SENSITIVITY_TYPE);
    /** StandardOutputSensitivity, 0x8831. Standard output sensitivity (ISO 12232). */
    public static final ExifTag STANDARD_OUTPUT_SENSITIVITY = ifd(ExifTags.STANDARD_OUTPUT_SENSITIVITY);
    /** RecommendedExposureIndex, 0x8832. Recommended exposure index (ISO 12232). */
    public static final ExifTag RECOMMENDED_EXPOSURE_INDEX = ifd(ExifTags.RECOMMENDED_EXPOSURE_INDEX);
    /** ISOSpeed, 0x8833. ISO speed (ISO 12232). */
    public static final ExifTag ISO_SPEED = ifd(ExifTags.ISO_SPEED);
    /** ISOSpeedLatitudeyyy, 0x8834. ISO speed latitude yyy (ISO 12232). */
    public static final ExifTag ISO_SPEED_LATITUDE_YYY = ifd(ExifTags.ISO_SPEED_LATITUDE_YYY);
    /** ISOSpeedLatitudezzz, 0x8835. ISO speed latitude zzz (ISO 12232). */
    public static final ExifTag ISO_SPEED_LATITUDE_ZZZ = ifd(ExifTags.ISO_SPEED_LATITUDE_ZZZ);
    /**
     * ExifVersion, 0x9000. Version of the EXIF standard, four digits such as 0230. Stored as
     * UNDEFINED, which the library does not return: no query finds it.
     */
    public static final ExifTag EXIF_VERSION = ifd(ExifTags.EXIF_VERSION);
    /**
     * DateTimeOriginal, 0x9003. Date and time the picture was taken, {@code YYYY:MM:DD HH:MM:SS}.
     */
    public static final ExifTag DATE_TIME_ORIGINAL = ifd(ExifTags.DATE_TIME_ORIGINAL);
    /**
     * DateTimeDigitized, 0x9004. Date and time the picture was stored as digital data, {@code
     * YYYY:MM:DD HH:MM:SS}.
     */
    public static final ExifTag DATE_TIME_DIGITIZED = ifd(ExifTags.DATE_TIME_DIGITIZED);
    /**
     * OffsetTime, 0x9010. Offset from UTC of DateTime, {@code +HH:MM} or {@code -HH:MM} (EXIF
     * 2.31).
     */
    public static final ExifTag OFFSET_TIME = ifd(ExifTags.OFFSET_TIME);
    /**
     * OffsetTimeOriginal, 0x9011. Offset from UTC of DateTimeOriginal, {@code +HH:MM} or {@code
     * -HH:MM} (EXIF 2.31).
     */
    public static final ExifTag OFFSET_TIME_ORIGINAL = ifd(ExifTags.OFFSET_TIME_ORIGINAL);
    /**
     * OffsetTimeDigitized, 0x9012. Offset from UTC of DateTimeDigitized, {@code +HH:MM} or {@code
     * -HH:MM} (EXIF 2.31).
     */
    public static final ExifTag OFFSET_TIME_DIGITIZED = ifd(ExifTags.OFFSET_TIME_DIGITIZED);
    /**
     * ComponentsConfiguration, 0x9101. Order of the components. Stored as UNDEFINED, which the
     * library does not return: no query finds it.
     */
    public static final ExifTag COMPONENTS_CONFIGURATION = ifd(ExifTags.COMPONENTS_CONFIGURATION);
    /** CompressedBitsPerPixel, 0x9102. Compression ratio, in bits per pixel. */
    public static final ExifTag COMPRESSED_BITS_PER_PIXEL = ifd(ExifTags.COMPRESSED_BITS_PER_PIXEL);
    /** ShutterSpeedValue, 0x9201. Shutter speed in APEX units. */
    public static final ExifTag SHUTTER_SPEED_VALUE = ifd(ExifTags.SHUTTER_SPEED_VALUE);
    /** ApertureValue, 0x9202. Lens aperture in APEX units. */
    public static final ExifTag APERTURE_VALUE = ifd(ExifTags.APERTURE_VALUE);
    /** BrightnessValue, 0x9203. Brightness of the subject in APEX units. */
    public static final ExifTag BRIGHTNESS_VALUE = ifd(ExifTags.BRIGHTNESS_VALUE);
    /** ExposureBiasValue, 0x9204. Exposure compensation in APEX units (EV). */
    public static final ExifTag EXPOSURE_BIAS_VALUE = ifd(ExifTags.EXPOSURE_BIAS_VALUE);
    /** MaxApertureValue, 0x9205. Widest aperture of the lens in APEX units. */
    public static final ExifTag MAX_APERTURE_VALUE = ifd(ExifTags.MAX_APERTURE_VALUE);
    /** SubjectDistance, 0x9206. Distance to the subject in metres. */
    public static final ExifTag SUBJECT_DISTANCE = ifd(ExifTags.SUBJECT_DISTANCE);
    /**
     * MeteringMode, 0x9207. Metering mode: 1 average, 2 centre-weighted, 3 spot, 4 multi-spot, 5
     * pattern, 6 partial.
     */
    public static final ExifTag METERING_MODE = ifd(ExifTags.METERING_MODE);
    /**
     * LightSource, 0x9208. Kind of light source: 0 unknown, 1 daylight, 2 fluorescent, 3 tungsten,
     * 4 flash, and others.
     */
    public static final ExifTag LIGHT_SOURCE = ifd(ExifTags.LIGHT_SOURCE);
    /** Flash, 0x9209. Flash status bits; bit 0 set when the flash fired. */
    public static final ExifTag FLASH = ifd(ExifTags.FLASH);
    /** FocalLength, 0x920A. Focal length of the lens in millimetres. */
    public static final ExifTag FOCAL_LENGTH = ifd(ExifTags.FOCAL_LENGTH);
    /** SubjectArea, 0x9214. Position and size of the main subject (the first SHORT is returned). */
    public static final ExifTag SUBJECT_AREA = ifd(ExifTags.SUBJECT_AREA);
    /**
     * MakerNote, 0x927C. The maker's own data. Stored as UNDEFINED, which the library does not
     * return: no query finds it.
     */
    public static final ExifTag MAKER_NOTE = ifd(ExifTags.MAKER_NOTE);
    /**
     * UserComment, 0x9286. Comment with its character code. Stored as UNDEFINED, which the library
     * does not return: no query finds it.
     */
    public static final ExifTag USER_COMMENT = ifd(ExifTags.USER_COMMENT);
    /** SubSecTime, 0x9290. Fraction of a second of DateTime, as decimal digits (ASCII). */
    public static final ExifTag SUB_SEC_TIME = ifd(ExifTags.SUB_SEC_TIME);
    /**
     * SubSecTimeOriginal, 0x9291. Fraction of a second of DateTimeOriginal, as decimal digits
     * (ASCII).
     */
    public static final ExifTag SUB_SEC_TIME_ORIGINAL = ifd(ExifTags.SUB_SEC_TIME_ORIGINAL);
    /**
     * SubSecTimeDigitized, 0x9292. Fraction of a second of DateTimeDigitized, as decimal digits
     * (ASCII).
     */
    public static final ExifTag SUB_SEC_TIME_DIGITIZED = ifd(ExifTags.SUB_SEC_TIME_DIGITIZED);
    /**
     * FlashpixVersion, 0xA000. Version of the Flashpix format supported. Stored as UNDEFINED, which
     * the library does not return: no query finds it.
     */
    public static final ExifTag FLASHPIX_VERSION = ifd(ExifTags.FLASHPIX_VERSION);
    /** ColorSpace, 0xA001. Colour space: 1 sRGB, 65535 uncalibrated. */
    public static final ExifTag COLOR_SPACE = ifd(ExifTags.COLOR_SPACE);
    /** PixelXDimension, 0xA002. Width of the compressed image as the camera states it. */
    public static final ExifTag PIXEL_X_DIMENSION = ifd(ExifTags.PIXEL_X_DIMENSION);
    /** PixelYDimension, 0xA003. Height of the compressed image as the camera states it. */
    public static final ExifTag PIXEL_Y_DIMENSION = ifd(ExifTags.PIXEL_Y_DIMENSION);
    /** RelatedSoundFile, 0xA004. Name of an audio file recorded with the image (ASCII). */
    public static final ExifTag RELATED_SOUND_FILE = ifd(ExifTags.RELATED_SOUND_FILE);
    /**
     * InteroperabilityIFDPointer, 0xA005. Offset of the Interoperability directory. Followed by the
     * library; never found by a query.
     */
    public static final ExifTag INTEROPERABILITY_IFD_POINTER = ifd(ExifTags.INTEROPERABILITY_IFD_POINTER);
    /** FlashEnergy, 0xA20B. Strobe energy in beam candle power seconds. */
    public static final ExifTag FLASH_ENERGY = ifd(ExifTags.FLASH_ENERGY);
    /** FocalPlaneXResolution, 0xA20E. Sensor pixels per FocalPlaneResolutionUnit across. */
    public static final ExifTag FOCAL_PLANE_X_RESOLUTION = ifd(ExifTags.FOCAL_PLANE_X_RESOLUTION);
    /** FocalPlaneYResolution, 0xA20F. Sensor pixels per FocalPlaneResolutionUnit down. */
    public static final ExifTag FOCAL_PLANE_Y_RESOLUTION = ifd(ExifTags.FOCAL_PLANE_Y_RESOLUTION);
    /**
     * FocalPlaneResolutionUnit, 0xA210. Unit of the focal plane resolutions: 2 inch, 3 centimetre.
     */
    public static final ExifTag FOCAL_PLANE_RESOLUTION_UNIT = ifd(ExifTags.FOCAL_PLANE_RESOLUTION_UNIT);
    /** SubjectLocation, 0xA214. Position of the main subject (the first SHORT is returned). */
    public static final ExifTag SUBJECT_LOCATION = ifd(ExifTags.SUBJECT_LOCATION);
    /** ExposureIndex, 0xA215. Exposure index chosen on the camera. */
    public static final ExifTag EXPOSURE_INDEX = ifd(ExifTags.EXPOSURE_INDEX);
    /** SensingMethod, 0xA217. Kind of image sensor: 2 one-chip colour area sensor, and others. */
    public static final ExifTag SENSING_METHOD = ifd(ExifTags.SENSING_METHOD);
    /**
     * FileSource, 0xA300. Source of the image, 3 for a digital still camera. Stored as UNDEFINED,
     * which the library does not return: no query finds it.
     */
    public static final ExifTag FILE_SOURCE = ifd(ExifTags.FILE_SOURCE);
    /**
     * SceneType, 0xA301. 1 for a directly photographed image. Stored as UNDEFINED, which the
     * library does not return: no query finds it.
     */
    public static final ExifTag SCENE_TYPE = ifd(ExifTags.SCENE_TYPE);
    /**
     * CFAPattern, 0xA302. Colour filter array pattern of the sensor. Stored as UNDEFINED, which the
     * library does not return: no query finds it.
     */
    public static final ExifTag CFA_PATTERN = ifd(ExifTags.CFA_PATTERN);
    /** CustomRendered, 0xA401. 0 normal processing, 1 custom processing. */
    public static final ExifTag CUSTOM_RENDERED = ifd(ExifTags.CUSTOM_RENDERED);
    /** ExposureMode, 0xA402. 0 auto exposure, 1 manual, 2 auto bracket. */
    public static final ExifTag EXPOSURE_MODE = ifd(ExifTags.EXPOSURE_MODE);
    /** WhiteBalance, 0xA403. 0 auto white balance, 1 manual. */
    public static final ExifTag WHITE_BALANCE = ifd(ExifTags.WHITE_BALANCE);
    /** DigitalZoomRatio, 0xA404. Digital zoom ratio; 0 when none was used. */
    public static final ExifTag DIGITAL_ZOOM_RATIO = ifd(ExifTags.DIGITAL_ZOOM_RATIO);
    /** FocalLengthIn35mmFilm, 0xA405. Equivalent focal length for 35 mm film, in millimetres. */
    public static final ExifTag FOCAL_LENGTH_IN_35MM_FILM = ifd(ExifTags.FOCAL_LENGTH_IN_35MM_FILM);
    /** SceneCaptureType, 0xA406. 0 standard, 1 landscape, 2 portrait, 3 night scene. */
    public static final ExifTag SCENE_CAPTURE_TYPE = ifd(ExifTags.SCENE_CAPTURE_TYPE);
    /** GainControl, 0xA407. Gain applied: 0 none, 1 low up, 2 high up, 3 low down, 4 high down. */
    public static final ExifTag GAIN_CONTROL = ifd(ExifTags.GAIN_CONTROL);
    /** Contrast, 0xA408. Contrast processing: 0 normal, 1 soft, 2 hard. */
    public static final ExifTag CONTRAST = ifd(ExifTags.CONTRAST);
    /** Saturation, 0xA409. Saturation processing: 0 normal, 1 low, 2 high. */
    public static final ExifTag SATURATION = ifd(ExifTags.SATURATION);
    /** Sharpness, 0xA40A. Sharpness processing: 0 normal, 1 soft, 2 hard. */
    public static final ExifTag SHARPNESS = ifd(ExifTags.SHARPNESS);
    /**
     * DeviceSettingDescription, 0xA40B. Camera settings. Stored as UNDEFINED, which the library
     * does not return: no query finds it.
     */
    public static final ExifTag DEVICE_SETTING_DESCRIPTION = ifd(ExifTags.DEVICE_SETTING_DESCRIPTION);
    /** SubjectDistanceRange, 0xA40C. 0 unknown, 1 macro, 2 close view, 3 distant view. */
    public static final ExifTag SUBJECT_DISTANCE_RANGE = ifd(ExifTags.SUBJECT_DISTANCE_RANGE);
    /** ImageUniqueID, 0xA420. Identifier of the image, 32 hexadecimal digits (ASCII). */
    public static final ExifTag IMAGE_UNIQUE_ID = ifd(ExifTags.IMAGE_UNIQUE_ID);
    /** CameraOwnerName, 0xA430. Owner of the camera (ASCII). */
    public static final ExifTag CAMERA_OWNER_NAME = ifd(ExifTags.CAMERA_OWNER_NAME);
    /** BodySerialNumber, 0xA431. Serial number of the camera body (ASCII). */
    public static final ExifTag BODY_SERIAL_NUMBER = ifd(ExifTags.BODY_SERIAL_NUMBER);
    /**
     * LensSpecification, 0xA432. Shortest and longest focal length and their widest F numbers (the
     * first of four is returned).
     */
    public static final ExifTag LENS_SPECIFICATION = ifd(ExifTags.LENS_SPECIFICATION);
    /** LensMake, 0xA433. Maker of the lens (ASCII). */
    public static final ExifTag LENS_MAKE = ifd(ExifTags.LENS_MAKE);
    /** LensModel, 0xA434. Model of the lens (ASCII). */
    public static final ExifTag LENS_MODEL = ifd(ExifTags.LENS_MODEL);
    /** LensSerialNumber, 0xA435. Serial number of the lens (ASCII). */
    public static final ExifTag LENS_SERIAL_NUMBER = ifd(ExifTags.LENS_SERIAL_NUMBER);
    /** Gamma, 0xA500. Gamma coefficient of the image. */
    public static final ExifTag GAMMA = ifd(ExifTags.GAMMA);

    // Interoperability directory (EXIF 2.3, 4.6.7).
    /** InteroperabilityIndex, 0x0001. Interoperability rule, such as {@code R98} (ASCII). */
    public static final ExifTag INTEROPERABILITY_INDEX = ifd(ExifTags.INTEROPERABILITY_INDEX);
    /**
     * InteroperabilityVersion, 0x0002. Version of the interoperability rule. Stored as UNDEFINED,
     * which the library does not return: no query finds it.
     */
    public static final ExifTag INTEROPERABILITY_VERSION = ifd(ExifTags.INTEROPERABILITY_VERSION);
    /** RelatedImageFileFormat, 0x1000. File format of the related image (ASCII). */
    public static final ExifTag RELATED_IMAGE_FILE_FORMAT = ifd(ExifTags.RELATED_IMAGE_FILE_FORMAT);
    /** RelatedImageWidth, 0x1001. Width of the related image. */
    public static final ExifTag RELATED_IMAGE_WIDTH = ifd(ExifTags.RELATED_IMAGE_WIDTH);
    /** RelatedImageLength, 0x1002. Height of the related image. */
    public static final ExifTag RELATED_IMAGE_LENGTH = ifd(ExifTags.RELATED_IMAGE_LENGTH);

    // GPS directory (EXIF 2.3, 4.6.6).
    /**
     * GPSVersionID, 0x0000 of the GPS directory. Version of the GPS directory, four BYTEs such as
     * 2, 3, 0, 0 (the first is returned).
     */
    public static final ExifTag GPS_VERSION_ID = gps(ExifTags.GPS_VERSION_ID);
    /** GPSLatitudeRef, 0x0001 of the GPS directory. {@code N} north or {@code S} south (ASCII). */
    public static final ExifTag GPS_LATITUDE_REF = gps(ExifTags.GPS_LATITUDE_REF);
    /**
     * GPSLatitude, 0x0002 of the GPS directory. Latitude as three RATIONALs: degrees, minutes,
     * seconds.
     */
    public static final ExifTag GPS_LATITUDE = gps(ExifTags.GPS_LATITUDE);
    /** GPSLongitudeRef, 0x0003 of the GPS directory. {@code E} east or {@code W} west (ASCII). */
    public static final ExifTag GPS_LONGITUDE_REF = gps(ExifTags.GPS_LONGITUDE_REF);
    /**
     * GPSLongitude, 0x0004 of the GPS directory. Longitude as three RATIONALs: degrees, minutes,
     * seconds.
     */
    public static final ExifTag GPS_LONGITUDE = gps(ExifTags.GPS_LONGITUDE);
    /** GPSAltitudeRef, 0x0005 of the GPS directory. 0 above sea level, 1 below (BYTE). */
    public static final ExifTag GPS_ALTITUDE_REF = gps(ExifTags.GPS_ALTITUDE_REF);
    /**
     * GPSAltitude, 0x0006 of the GPS directory. Altitude in metres, as a distance from sea level.
     */
    public static final ExifTag GPS_ALTITUDE = gps(ExifTags.GPS_ALTITUDE);
    /**
     * GPSTimeStamp, 0x0007 of the GPS directory. Time of day in UTC as three RATIONALs: hours,
     * minutes, seconds.
     */
    public static final ExifTag GPS_TIME_STAMP = gps(ExifTags.GPS_TIME_STAMP);
    /** GPSSatellites, 0x0008 of the GPS directory. Satellites used for the measurement (ASCII). */
    public static final ExifTag GPS_SATELLITES = gps(ExifTags.GPS_SATELLITES);
    /**
     * GPSStatus, 0x0009 of the GPS directory. {@code A} measurement in progress, {@code V}
     * interrupted (ASCII).
     */
    public static final ExifTag GPS_STATUS = gps(ExifTags.GPS_STATUS);
    /**
     * GPSMeasureMode, 0x000A of the GPS directory. {@code 2} two-dimensional, {@code 3}
     * three-dimensional measurement (ASCII).
     */
    public static final ExifTag GPS_MEASURE_MODE = gps(ExifTags.GPS_MEASURE_MODE);
    /** GPSDOP, 0x000B of the GPS directory. Dilution of precision of the measurement. */
    public static final ExifTag GPS_DOP = gps(ExifTags.GPS_DOP);
    /**
     * GPSSpeedRef, 0x000C of the GPS directory. Unit of GPSSpeed: {@code K} km/h, {@code M} mph,
     * {@code N} knots (ASCII).
     */
    public static final ExifTag GPS_SPEED_REF = gps(ExifTags.GPS_SPEED_REF);
    /** GPSSpeed, 0x000D of the GPS directory. Speed of the receiver. */
    public static final ExifTag GPS_SPEED = gps(ExifTags.GPS_SPEED);
    /**
     * GPSTrackRef, 0x000E of the GPS directory. Reference of GPSTrack: {@code T} true north, {@code
     * M} magnetic north (ASCII).
     */
    public static final ExifTag GPS_TRACK_REF = gps(ExifTags.GPS_TRACK_REF);
    /** GPSTrack, 0x000F of the GPS directory. Direction of movement in degrees, 0 to 359.99. */
    public static final ExifTag GPS_TRACK = gps(ExifTags.GPS_TRACK);
    /**
     * GPSImgDirectionRef, 0x0010 of the GPS directory. Reference of GPSImgDirection: {@code T} true
     * north, {@code M} magnetic north (ASCII).
     */
    public static final ExifTag GPS_IMG_DIRECTION_REF = gps(ExifTags.GPS_IMG_DIRECTION_REF);
    /**
     * GPSImgDirection, 0x0011 of the GPS directory. Direction the camera pointed, in degrees, 0 to
     * 359.99.
     */
    public static final ExifTag GPS_IMG_DIRECTION = gps(ExifTags.GPS_IMG_DIRECTION);
    /** GPSMapDatum, 0x0012 of the GPS directory. Geodetic datum, such as {@code WGS-84} (ASCII). */
    public static final ExifTag GPS_MAP_DATUM = gps(ExifTags.GPS_MAP_DATUM);
    /**
     * GPSDestLatitudeRef, 0x0013 of the GPS directory. {@code N} or {@code S} for GPSDestLatitude
     * (ASCII).
     */
    public static final ExifTag GPS_DEST_LATITUDE_REF = gps(ExifTags.GPS_DEST_LATITUDE_REF);
    /**
     * GPSDestLatitude, 0x0014 of the GPS directory. Latitude of the destination: degrees, minutes,
     * seconds.
     */
    public static final ExifTag GPS_DEST_LATITUDE = gps(ExifTags.GPS_DEST_LATITUDE);
    /**
     * GPSDestLongitudeRef, 0x0015 of the GPS directory. {@code E} or {@code W} for GPSDestLongitude
     * (ASCII).
     */
    public static final ExifTag GPS_DEST_LONGITUDE_REF = gps(ExifTags.GPS_DEST_LONGITUDE_REF);
    /**
     * GPSDestLongitude, 0x0016 of the GPS directory. Longitude of the destination: degrees,
     * minutes, seconds.
     */
    public static final ExifTag GPS_DEST_LONGITUDE = gps(ExifTags.GPS_DEST_LONGITUDE);
    /**
     * GPSDestBearingRef, 0x0017 of the GPS directory. Reference of GPSDestBearing: {@code T} true
     * north, {@code M} magnetic north (ASCII).
     */
    public static final ExifTag GPS_DEST_BEARING_REF = gps(ExifTags.GPS_DEST_BEARING_REF);
    /** GPSDestBearing, 0x0018 of the GPS directory. Bearing to the destination in degrees. */
    public static final ExifTag GPS_DEST_BEARING = gps(ExifTags.GPS_DEST_BEARING);
    /**
     * GPSDestDistanceRef, 0x0019 of the GPS directory. Unit of GPSDestDistance: {@code K}
     * kilometres, {@code M} miles, {@code N} nautical miles (ASCII).
     */
    public static final ExifTag GPS_DEST_DISTANCE_REF = gps(ExifTags.GPS_DEST_DISTANCE_REF);
    /** GPSDestDistance, 0x001A of the GPS directory. Distance to the destination. */
    public static final ExifTag GPS_DEST_DISTANCE = gps(ExifTags.GPS_DEST_DISTANCE);
    /**
     * GPSProcessingMethod, 0x001B of the GPS directory. Name of the positioning method. Stored as
     * UNDEFINED, which the library does not return: no query finds it.
     */
    public static final ExifTag GPS_PROCESSING_METHOD = gps(ExifTags.GPS_PROCESSING_METHOD);
    /**
     * GPSAreaInformation, 0x001C of the GPS directory. Name of the area. Stored as UNDEFINED, which
     * the library does not return: no query finds it.
     */
    public static final ExifTag GPS_AREA_INFORMATION = gps(ExifTags.GPS_AREA_INFORMATION);
    /** GPSDateStamp, 0x001D of the GPS directory. Date in UTC, {@code YYYY:MM:DD} (ASCII). */
    public static final ExifTag GPS_DATE_STAMP = gps(ExifTags.GPS_DATE_STAMP);
    /**
     * GPSDifferential, 0x001E of the GPS directory. 1 when a differential correction was applied.
     */
    public static final ExifTag GPS_DIFFERENTIAL = gps(ExifTags.GPS_DIFFERENTIAL);
    /**
     * GPSHPositioningError, 0x001F of the GPS directory. Horizontal positioning error in metres.
     */
    public static final ExifTag GPS_H_POSITIONING_ERROR = gps(ExifTags.GPS_H_POSITIONING_ERROR);

    static {
        // The name EXIF 2.3 gave the tag, and the names exiftool shows, where they differ
        // from the one above.
        alias(ISO_SPEED_RATINGS, "PhotographicSensitivity", "ISO");
        alias(IMAGE_LENGTH, "ImageHeight");
        alias(DATE_TIME, "ModifyDate");
        alias(DATE_TIME_DIGITIZED, "CreateDate");
        alias(EXPOSURE_BIAS_VALUE, "ExposureCompensation");
        alias(PIXEL_X_DIMENSION, "ExifImageWidth");
        alias(PIXEL_Y_DIMENSION, "ExifImageHeight");
        alias(FOCAL_LENGTH_IN_35MM_FILM, "FocalLengthIn35mmFormat");
        alias(CAMERA_OWNER_NAME, "OwnerName");
        alias(BODY_SERIAL_NUMBER, "SerialNumber");
        alias(LENS_SPECIFICATION, "LensInfo");
        alias(INTEROPERABILITY_INDEX, "InteropIndex");
        alias(INTEROPERABILITY_VERSION, "InteropVersion");
        alias(JPEG_INTERCHANGE_FORMAT, "ThumbnailOffset");
        alias(JPEG_INTERCHANGE_FORMAT_LENGTH, "ThumbnailLength");
        alias(EXIF_IFD_POINTER, "ExifOffset");
        alias(GPS_INFO_IFD_POINTER, "GPSInfo");
        alias(INTEROPERABILITY_IFD_POINTER, "InteropOffset");
    }

    private final int number;
    private final boolean gps;
    private final String name;

    private ExifTag(int number, boolean gps, String name) {
        this.number = number;
        this.gps = gps;
        this.name = name;
    }

    private static ExifTag ifd(int number) {
        return known(number, false);
    }

    private static ExifTag gps(int number) {
        return known(number, true);
    }

    private static ExifTag known(int number, boolean gps) {
        ExifTag t = new ExifTag(number, gps, ExifTags.name(number, gps));
        if (t.name == null || BY_NUMBER.put(numberKey(number, gps), t) != null) {
            throw new AssertionError("tag without a name, or made twice: " + number);
        }
        ALL.add(t);
        register(t.name, t);
        return t;
    }

    private static void alias(ExifTag t, String... names) {
        for (String n : names) register(n, t);
    }

    private static void register(String name, ExifTag t) {
        if (BY_NAME.put(nameKey(name), t) != null) throw new AssertionError("name given twice: " + name);
    }

    private static int numberKey(int number, boolean gps) {
        return gps ? number | 0x10000 : number;
    }

    /** The name as lookups compare it: lower case, without spaces, underscores or hyphens. */
    private static String nameKey(String name) {
        StringBuilder b = new StringBuilder(name.length());
        for (int i = 0; i < name.length(); i++) {
            char c = name.charAt(i);
            if (c != ' ' && c != '_' && c != '-') b.append(c);
        }
        return b.toString().toLowerCase(Locale.ROOT);
    }

    /**
     * The tag with a given name. Case, spaces, underscores and hyphens do not count, so
     * {@code "make"}, {@code "GPS_LATITUDE_REF"} and {@code "Photographic Sensitivity"}
     * are all found. Besides the names of {@link ExifTags}, a tag is found under the name
     * EXIF 2.3 gave it where that differs (PhotographicSensitivity for ISOSpeedRatings)
     * and under the names exiftool shows (ISO, CreateDate, ModifyDate, ExifImageWidth,
     * ExposureCompensation, ThumbnailOffset and a few more).
     *
     * @param name a tag name, or null
     * @return the tag, or null when no tag has that name (or {@code name} is null)
     */
    public static ExifTag forName(String name) {
        return name == null ? null : BY_NAME.get(nameKey(name));
    }

    /**
     * The tag with a given number in a given directory: one of the constants when it is
     * known, else a tag named by its number ({@code 0xC001}), for entries this class does
     * not name (a maker's private tags, say).
     *
     * @param number the tag number, 0 to 65535
     * @param gps true for the GPS directory, false for the other directories (IFD0, Exif,
     *     Interoperability and IFD1, which the library reads as one list)
     * @return the tag
     * @throws IllegalArgumentException when {@code number} is outside 0 to 65535
     */
    public static ExifTag of(int number, boolean gps) {
        if (number < 0 || number > 0xFFFF) {
            throw new IllegalArgumentException("tag numbers are 0 to 65535, not " + number);
        }
        ExifTag t = BY_NUMBER.get(numberKey(number, gps));
        return t != null ? t : new ExifTag(number, gps, String.format("0x%04X", number));
    }

    /**
     * Every tag this class has a constant for, those of the non-GPS directories first, each
     * in the order of the standards' tables.
     *
     * @return the tags, an unmodifiable list
     */
    public static List<ExifTag> values() {
        return Collections.unmodifiableList(ALL);
    }

    /**
     * The tag number.
     *
     * @return 0 to 65535
     */
    public int number() {
        return number;
    }

    /**
     * Whether this is a tag of the GPS directory.
     *
     * @return true for the GPS directory, false for IFD0, Exif, Interoperability and IFD1
     */
    public boolean isGps() {
        return gps;
    }

    /**
     * The tag's name as the standards spell it ({@code DateTimeOriginal}), or for a tag
     * this class does not know, its number ({@code 0xC001}).
     *
     * @return the name
     */
    public String name() {
        return name;
    }

    /**
     * Whether the library takes this entry out of the list while reading it, so that no
     * query finds it: Orientation (read it with {@link ExifParser#orientation()}), the
     * thumbnail's offset and length (read the thumbnail with {@link ExifParser#thumbnail()})
     * and the three directory pointers.
     *
     * @return true for those six tags
     */
    public boolean isHeldByTheReader() {
        return !gps && ExifTags.isHeldByTheReader(number);
    }

    /**
     * Equal when the number and the directory are.
     *
     * @param o another object
     * @return true for a tag of the same number and directory
     */
    @Override
    public boolean equals(Object o) {
        return o instanceof ExifTag && ((ExifTag) o).number == number && ((ExifTag) o).gps == gps;
    }

    /**
     * A hash of the number and the directory.
     *
     * @return the hash
     */
    @Override
    public int hashCode() {
        return numberKey(number, gps);
    }

    /**
     * The name, as {@link #name()} gives it.
     *
     * @return the name
     */
    @Override
    public String toString() {
        return name;
    }
}
