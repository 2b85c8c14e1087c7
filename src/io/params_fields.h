/*
 * Turns one list of fields into repeated code: whoever expands it passes three macros, and every
 * row becomes a call to one of them with the same four arguments, in table order. The row kind
 * selects how the property is exposed, while the flag bits arrive as a plain expression that the
 * passed macro has to test for itself. Defining the list needs none of the types, enumerators or
 * functions it mentions. Those an expansion uses must be declared where it is expanded, so this
 * header has no includes and puts that duty on the including code.
 */
#pragma once

// The table of the per-image parameter fields, in declaration order. Every
// generated piece of TIOParamsVals (fields, accessors, defaults, the resets
// and Assign; later the parameter stream and the text keys) expands it, so a
// field is declared in exactly one place.
//
// KQ_IO_PARAM_FIELDS(X, XS, XL) lists rows of
//   X (Type, Name, Default, Flags)  plain property: Name() and SetName(v)
//   XS(Type, Name, Default, Flags)  property whose setter is written by hand
//   XL(Type, Name, Default, Flags)  container reached by reference: Name()
// Default is an expression evaluated at each reset. Flags (kqpf...) say
// which resets and copies leave the field alone.

// SetDefaultParams keeps the field.
#define kqpfKept 1
// Assign does not copy the field.
#define kqpfNoAssign 2
// ResetInfo sets the field back to its default.
#define kqpfInfo 4
// The field belongs to the EXIF group: ResetEXIF sets it to its default.
#define kqpfExif 8

// Every row but the last ends in a backslash, and notes inside use the block form, because a line
// comment would swallow the rows spliced after it. Defaults with commas inside braces need outer
// parentheses: the preprocessor would otherwise split TRGB{0, 0, 0} into three arguments and pass
// six instead of four. A bare {} has no comma but is not an expression, so passed macros must use
// Default where a braced initialiser is legal and not wrap it in parentheses. Flags are separate
// bits joined with |: MEDIAFILE_FrameDelayTime has 1 | 2 = 3, so SetDefaultParams keeps it and
// Assign skips it.
#define KQ_IO_PARAM_FIELDS(X, XS, XL)                                                         \
  /* general */                                                                               \
  X(int32_t, BitsPerSample, 8, 0)                                                             \
  X(std::string, FileName, "", 0)                                                             \
  X(int32_t, SamplesPerPixel, 3, 0)                                                           \
  X(int32_t, Width, 0, kqpfKept)                                                              \
  X(int32_t, Height, 0, kqpfKept)                                                             \
  XS(int32_t, DpiX, 0, kqpfKept)                                                              \
  XS(int32_t, DpiY, 0, kqpfKept)                                                              \
  X(int32_t, FileType, 0, 0)                                                                  \
  XS(int32_t, ImageIndex, 0, 0)                                                               \
  XS(int32_t, ImageCount, 0, 0)                                                               \
  XS(bool, GetThumbnail, false, 0)                                                            \
  X(bool, IsResource, false, 0)                                                               \
  XS(bool, EnableAdjustOrientation, false, 0)                                                 \
  X(int32_t, OriginalWidth, 0, 0)                                                             \
  X(int32_t, OriginalHeight, 0, 0)                                                            \
  /* TIFF */                                                                                  \
  X(TIOTIFFCompression, TIFF_Compression, ioTIFF_UNCOMPRESSED, 0)                             \
  XS(int32_t, TIFF_ImageIndex, 0, 0)                                                          \
  X(int32_t, TIFF_SubIndex, -1, 0)                                                            \
  X(int32_t, TIFF_NewSubfileType, 0, 0)                                                       \
  X(TIOTIFFPhotometInterpret, TIFF_PhotometInterpret, ioTIFF_RGB, 0)                          \
  X(int32_t, TIFF_PlanarConf, 1, 0)                                                           \
  X(int32_t, TIFF_XPos, 0, 0)                                                                 \
  X(int32_t, TIFF_YPos, 0, 0)                                                                 \
  X(int32_t, TIFF_GetTile, -1, 0)                                                             \
  X(std::string, TIFF_DocumentName, "", kqpfInfo)                                             \
  X(std::string, TIFF_ImageDescription, "", kqpfInfo)                                         \
  X(std::string, TIFF_PageName, "", kqpfInfo)                                                 \
  X(int32_t, TIFF_PageNumber, -1, 0)                                                          \
  X(int32_t, TIFF_PageCount, -1, 0)                                                           \
  XS(int32_t, TIFF_Orientation, 1, 0)                                                         \
  X(TTIFFLZWDecompFunc, TIFF_LZWDecompFunc, GlobalSettings().DefTIFF_LZWDECOMPFUNC(), 0)      \
  X(TTIFFLZWCompFunc, TIFF_LZWCompFunc, GlobalSettings().DefTIFF_LZWCOMPFUNC(), 0)            \
  X(bool, TIFF_EnableAdjustOrientation, false, 0)                                             \
  X(int32_t, TIFF_JPEGQuality, 80, 0)                                                         \
  X(TIOJPEGColorspace, TIFF_JPEGColorSpace, ioJPEG_YCbCr, 0)                                  \
  X(int32_t, TIFF_ZIPCompression, 1, 0)                                                       \
  X(int32_t, TIFF_StripCount, 0, 0)                                                           \
  XS(int32_t, TIFF_ImageCount, 0, 0)                                                          \
  X(int32_t, TIFF_FillOrder, 1, 0)                                                            \
  X(TIOByteOrder, TIFF_ByteOrder, ioLittleEndian, 0)                                          \
  X(TKQArrayOfByte, TIFF_PhotoshopImageResources, {}, 0)                                      \
  X(TKQArrayOfByte, TIFF_PhotoshopImageSourceData, {}, 0)                                     \
  X(bool, TIFF_BigTIFF, false, 0)                                                             \
  XS(int32_t, DCX_ImageIndex, 0, 0)                                                           \
  /* GIF */                                                                                   \
  X(std::string, GIF_Version, "GIF89a", 0)                                                    \
  XS(int32_t, GIF_ImageIndex, 0, 0)                                                           \
  X(int32_t, GIF_XPos, 0, 0)                                                                  \
  X(int32_t, GIF_YPos, 0, 0)                                                                  \
  X(int32_t, GIF_DelayTime, 0, 0)                                                             \
  X(bool, GIF_FlagTranspColor, false, 0)                                                      \
  X(TRGB, GIF_TranspColor, (TRGB{0, 0, 0}), 0)                                                \
  X(bool, GIF_Interlaced, false, 0)                                                           \
  X(int32_t, GIF_WinWidth, 0, 0)                                                              \
  X(int32_t, GIF_WinHeight, 0, 0)                                                             \
  X(TRGB, GIF_Background, (TRGB{0, 0, 0}), 0)                                                 \
  X(int32_t, GIF_Ratio, 0, 0)                                                                 \
  XL(TKQStringList, GIF_Comments, {}, kqpfInfo)                                               \
  X(TKQGIFAction, GIF_Action, ioGIF_DrawBackground, 0)                                        \
  X(bool, GIF_RAWLoad, false, 0)                                                              \
  X(TGIFLZWDecompFunc, GIF_LZWDecompFunc, GlobalSettings().DefGIF_LZWDECOMPFUNC(), 0)         \
  X(TGIFLZWCompFunc, GIF_LZWCompFunc, GlobalSettings().DefGIF_LZWCOMPFUNC(), 0)               \
  XS(int32_t, GIF_ImageCount, 0, 0)                                                           \
  /* a frame composed on the animation's screen: a save takes its depth */                    \
  /* from the colours shown, not from the frame's table BitsPerSample gives */                \
  X(bool, GIF_Composed, false, kqpfInfo)                                                      \
  /* JPEG */                                                                                  \
  X(TIOJPEGColorspace, JPEG_ColorSpace, ioJPEG_YCbCr, 0)                                      \
  X(int32_t, JPEG_Quality, 80, 0)                                                             \
  X(TIOJPEGDctMethod, JPEG_DCTMethod, ioJPEG_ISLOW, 0)                                        \
  X(TIOJPEGCromaSubsampling, JPEG_CromaSubsampling, ioJPEG_HIGH, 0)                           \
  X(bool, JPEG_OptimalHuffman, false, 0)                                                      \
  X(int32_t, JPEG_Smooth, 0, 0)                                                               \
  X(bool, JPEG_Progressive, false, 0)                                                         \
  X(TIOJPEGScale, JPEG_Scale, ioJPEG_FULLSIZE, 0)                                             \
  X(int32_t, JPEG_Scale_Used, 1, 0)                                                           \
  X(int32_t, JPEG_WarningTot, 0, kqpfKept)                                                    \
  X(int32_t, JPEG_WarningCode, 0, kqpfKept)                                                   \
  X(bool, JPEG_EnableAdjustOrientation, false, 0)                                             \
  XS(bool, JPEG_GetExifThumbnail, false, 0)                                                   \
  /* JPEG 2000, PCX, BMP, icon, cursor, PNG */                                                \
  X(TIOJ2000ColorSpace, J2000_ColorSpace, ioJ2000_RGB, 0)                                     \
  X(double, J2000_Rate, 0.07, 0)                                                              \
  X(TIOJ2000ScalableBy, J2000_ScalableBy, ioJ2000_Rate, 0)                                    \
  X(int32_t, PCX_Version, 5, 0)                                                               \
  X(TIOPCXCompression, PCX_Compression, ioPCX_RLE, 0)                                         \
  X(TIOBMPVersion, BMP_Version, ioBMP_BM3, 0)                                                 \
  X(TIOBMPCompression, BMP_Compression, ioBMP_UNCOMPRESSED, 0)                                \
  X(bool, BMP_HandleTransparency, false, 0)                                                   \
  XS(int32_t, ICO_ImageIndex, 0, 0)                                                           \
  X(TRGB, ICO_Background, (TRGB{255, 255, 255}), 0)                                           \
  X(TIOICOSizes, ICO_Sizes, KQDefaultICOSizes(), 0)                                           \
  X(TIOICOBitCount, ICO_BitCount, KQDefaultICOBitCount(), 0)                                  \
  XS(int32_t, CUR_ImageIndex, 0, 0)                                                           \
  X(int32_t, CUR_XHotSpot, 0, 0)                                                              \
  X(int32_t, CUR_YHotSpot, 0, 0)                                                              \
  X(TRGB, CUR_Background, (TRGB{255, 255, 255}), 0)                                           \
  X(bool, PNG_Interlaced, false, 0)                                                           \
  X(TRGB, PNG_Background, (TRGB{0, 0, 0}), 0)                                                 \
  X(TIOPNGFilter, PNG_Filter, ioPNG_FILTER_NONE, 0)                                           \
  X(int32_t, PNG_Compression, 5, 0)                                                           \
  XL(TKQStringList, PNG_TextKeys, {}, kqpfInfo)                                               \
  XL(TKQStringList, PNG_TextValues, {}, kqpfInfo)                                             \
  /* DICOM, TGA */                                                                            \
  X(double, DICOM_WindowCenterOffset, 0.0, 0)                                                 \
  X(TKQDicomRange, DICOM_Range, kqdrAdjust, 0)                                                \
  X(int32_t, DICOM_JPEGQuality, 80, 0)                                                        \
  X(double, DICOM_J2000Rate, 0.07, 0)                                                         \
  X(double, DICOM_RescaleIntercept, 0.0, kqpfInfo)                                            \
  X(double, DICOM_RescaleSlope, 1.0, kqpfInfo)                                                \
  X(int32_t, TGA_XPos, 0, 0)                                                                  \
  X(int32_t, TGA_YPos, 0, 0)                                                                  \
  X(bool, TGA_Compressed, true, 0)                                                            \
  X(std::string, TGA_Descriptor, "", kqpfInfo)                                                \
  X(std::string, TGA_Author, "", kqpfInfo)                                                    \
  X(TKQDateOrToday, TGA_Date, TKQDateOrToday(), 0)                                            \
  X(std::string, TGA_ImageName, "", kqpfInfo)                                                 \
  X(TRGB, TGA_Background, (TRGB{0, 0, 0}), 0)                                                 \
  X(double, TGA_AspectRatio, 1.0, 0)                                                          \
  X(double, TGA_Gamma, 2.2, 0)                                                                \
  X(bool, TGA_GrayLevel, false, 0)                                                            \
  XL(TKQStringList, PXM_Comments, {}, kqpfInfo)                                               \
  /* EXIF and GPS */                                                                          \
  XL(TKQEXIFTagList, EXIF_Tags, {}, kqpfExif)                                                 \
  X(bool, EXIF_HasEXIFData, false, kqpfExif)                                                  \
  XS(int32_t, EXIF_Orientation, 0, kqpfExif)                                                  \
  X(std::string, EXIF_ImageDescription, "", kqpfExif)                                         \
  X(std::string, EXIF_Make, "", kqpfExif)                                                     \
  X(std::string, EXIF_Model, "", kqpfExif)                                                    \
  XS(double, EXIF_XResolution, 0.0, kqpfExif)                                                 \
  XS(double, EXIF_YResolution, 0.0, kqpfExif)                                                 \
  X(int32_t, EXIF_ResolutionUnit, 0, kqpfExif)                                                \
  X(std::string, EXIF_Software, "", kqpfExif)                                                 \
  X(std::string, EXIF_Artist, "", kqpfExif)                                                   \
  X(std::string, EXIF_DateTime, "", kqpfExif)                                                 \
  X(TKQDouble2, EXIF_WhitePoint, (TKQDouble2{-1.0, -1.0}), kqpfExif)                          \
  X(TKQDouble6, EXIF_PrimaryChromaticities, (TKQDouble6{-1.0, -1.0, -1.0, -1.0, -1.0, -1.0}), \
    kqpfExif)                                                                                 \
  X(TKQDouble3, EXIF_YCbCrCoefficients, (TKQDouble3{-1.0, -1.0, -1.0}), kqpfExif)             \
  X(int32_t, EXIF_YCbCrPositioning, -1, kqpfExif)                                             \
  X(TKQDouble6, EXIF_ReferenceBlackWhite, (TKQDouble6{-1.0, -1.0, -1.0, -1.0, -1.0, -1.0}),   \
    kqpfExif)                                                                                 \
  X(std::string, EXIF_Copyright, "", kqpfExif)                                                \
  XS(double, EXIF_ExposureTime, -1.0, kqpfExif)                                               \
  XS(double, EXIF_FNumber, -1.0, kqpfExif)                                                    \
  XS(int32_t, EXIF_ExposureProgram, -1, kqpfExif)                                             \
  X(TKQInteger2, EXIF_ISOSpeedRatings, (TKQInteger2{0, 0}), kqpfExif)                         \
  X(std::string, EXIF_ExifVersion, "", kqpfExif)                                              \
  X(std::string, EXIF_DateTimeOriginal, "", kqpfExif)                                         \
  X(std::string, EXIF_DateTimeDigitized, "", kqpfExif)                                        \
  XS(double, EXIF_CompressedBitsPerPixel, 0.0, kqpfExif)                                      \
  XS(double, EXIF_ShutterSpeedValue, -1.0, kqpfExif)                                          \
  XS(double, EXIF_ApertureValue, -1.0, kqpfExif)                                              \
  XS(double, EXIF_BrightnessValue, -1000.0, kqpfExif)                                         \
  XS(double, EXIF_ExposureBiasValue, -1000.0, kqpfExif)                                       \
  XS(double, EXIF_MaxApertureValue, -1000.0, kqpfExif)                                        \
  XS(double, EXIF_SubjectDistance, -1.0, kqpfExif)                                            \
  XS(int32_t, EXIF_MeteringMode, -1, kqpfExif)                                                \
  XS(int32_t, EXIF_LightSource, -1, kqpfExif)                                                 \
  XS(int32_t, EXIF_Flash, -1, kqpfExif)                                                       \
  XS(double, EXIF_FocalLength, -1.0, kqpfExif)                                                \
  X(std::string, EXIF_SubsecTime, "", kqpfExif)                                               \
  X(std::string, EXIF_SubsecTimeOriginal, "", kqpfExif)                                       \
  X(std::string, EXIF_SubsecTimeDigitized, "", kqpfExif)                                      \
  X(std::string, EXIF_FlashPixVersion, "", kqpfExif)                                          \
  XS(int32_t, EXIF_ColorSpace, -1, kqpfExif)                                                  \
  XS(int32_t, EXIF_ExifImageWidth, 0, kqpfExif)                                               \
  XS(int32_t, EXIF_ExifImageHeight, 0, kqpfExif)                                              \
  X(std::string, EXIF_RelatedSoundFile, "", kqpfExif)                                         \
  XS(double, EXIF_FocalPlaneXResolution, -1.0, kqpfExif)                                      \
  XS(double, EXIF_FocalPlaneYResolution, -1.0, kqpfExif)                                      \
  XS(int32_t, EXIF_FocalPlaneResolutionUnit, -1, kqpfExif)                                    \
  XS(double, EXIF_ExposureIndex, -1.0, kqpfExif)                                              \
  XS(int32_t, EXIF_SensingMethod, -1, kqpfExif)                                               \
  XS(int32_t, EXIF_FileSource, -1, kqpfExif)                                                  \
  XS(int32_t, EXIF_SceneType, -1, kqpfExif)                                                   \
  X(std::string, EXIF_UserComment, "", kqpfExif)                                              \
  X(std::string, EXIF_UserCommentCode, "", kqpfExif)                                          \
  X(int32_t, EXIF_XPRating, -1, kqpfExif)                                                     \
  X(std::string, EXIF_XPTitle, "", kqpfExif)                                                  \
  X(std::string, EXIF_XPComment, "", kqpfExif)                                                \
  X(std::string, EXIF_XPAuthor, "", kqpfExif)                                                 \
  X(std::string, EXIF_XPKeywords, "", kqpfExif)                                               \
  X(std::string, EXIF_XPSubject, "", kqpfExif)                                                \
  X(int32_t, EXIF_ExposureMode, -1, kqpfExif)                                                 \
  X(int32_t, EXIF_WhiteBalance, -1, kqpfExif)                                                 \
  X(double, EXIF_DigitalZoomRatio, -1.0, kqpfExif)                                            \
  X(int32_t, EXIF_FocalLengthIn35mmFilm, -1, kqpfExif)                                        \
  X(int32_t, EXIF_SceneCaptureType, -1, kqpfExif)                                             \
  X(int32_t, EXIF_GainControl, -1, kqpfExif)                                                  \
  X(int32_t, EXIF_Contrast, -1, kqpfExif)                                                     \
  X(int32_t, EXIF_Saturation, -1, kqpfExif)                                                   \
  X(int32_t, EXIF_Sharpness, -1, kqpfExif)                                                    \
  X(int32_t, EXIF_SubjectDistanceRange, -1, kqpfExif)                                         \
  X(std::string, EXIF_ImageUniqueID, "", kqpfExif)                                            \
  X(std::string, EXIF_GPSVersionID, "", kqpfExif)                                             \
  X(std::string, EXIF_GPSLatitudeRef, "", kqpfExif)                                           \
  X(double, EXIF_GPSLatitudeDegrees, 0.0, kqpfExif)                                           \
  X(double, EXIF_GPSLatitudeMinutes, 0.0, kqpfExif)                                           \
  X(double, EXIF_GPSLatitudeSeconds, 0.0, kqpfExif)                                           \
  X(std::string, EXIF_GPSLongitudeRef, "", kqpfExif)                                          \
  X(double, EXIF_GPSLongitudeDegrees, 0.0, kqpfExif)                                          \
  X(double, EXIF_GPSLongitudeMinutes, 0.0, kqpfExif)                                          \
  X(double, EXIF_GPSLongitudeSeconds, 0.0, kqpfExif)                                          \
  X(std::string, EXIF_GPSAltitudeRef, "", kqpfExif)                                           \
  X(double, EXIF_GPSAltitude, 0.0, kqpfExif)                                                  \
  X(double, EXIF_GPSTimeStampHour, 0.0, kqpfExif)                                             \
  X(double, EXIF_GPSTimeStampMinute, 0.0, kqpfExif)                                           \
  X(double, EXIF_GPSTimeStampSecond, 0.0, kqpfExif)                                           \
  X(std::string, EXIF_GPSSatellites, "", kqpfExif)                                            \
  X(std::string, EXIF_GPSStatus, "", kqpfExif)                                                \
  X(std::string, EXIF_GPSMeasureMode, "", kqpfExif)                                           \
  X(double, EXIF_GPSDOP, 0.0, kqpfExif)                                                       \
  X(std::string, EXIF_GPSSpeedRef, "", kqpfExif)                                              \
  X(double, EXIF_GPSSpeed, 0.0, kqpfExif)                                                     \
  X(std::string, EXIF_GPSTrackRef, "", kqpfExif)                                              \
  X(double, EXIF_GPSTrack, 0.0, kqpfExif)                                                     \
  X(std::string, EXIF_GPSImgDirectionRef, "", kqpfExif)                                       \
  X(double, EXIF_GPSImgDirection, 0.0, kqpfExif)                                              \
  X(std::string, EXIF_GPSMapDatum, "", kqpfExif)                                              \
  X(std::string, EXIF_GPSDestLatitudeRef, "", kqpfExif)                                       \
  X(double, EXIF_GPSDestLatitudeDegrees, 0.0, kqpfExif)                                       \
  X(double, EXIF_GPSDestLatitudeMinutes, 0.0, kqpfExif)                                       \
  X(double, EXIF_GPSDestLatitudeSeconds, 0.0, kqpfExif)                                       \
  X(std::string, EXIF_GPSDestLongitudeRef, "", kqpfExif)                                      \
  X(double, EXIF_GPSDestLongitudeDegrees, 0.0, kqpfExif)                                      \
  X(double, EXIF_GPSDestLongitudeMinutes, 0.0, kqpfExif)                                      \
  X(double, EXIF_GPSDestLongitudeSeconds, 0.0, kqpfExif)                                      \
  X(std::string, EXIF_GPSDestBearingRef, "", kqpfExif)                                        \
  X(double, EXIF_GPSDestBearing, 0.0, kqpfExif)                                               \
  X(std::string, EXIF_GPSDestDistanceRef, "", kqpfExif)                                       \
  X(double, EXIF_GPSDestDistance, 0.0, kqpfExif)                                              \
  X(std::string, EXIF_GPSDateStamp, "", kqpfExif)                                             \
  X(std::string, EXIF_InteropIndex, "", kqpfExif)                                             \
  X(std::string, EXIF_InteropVersion, "", kqpfExif)                                           \
  /* the rationals the EXIF fields were read from */                                          \
  XL(TKQEXIFRationals, EXIF_Rationals, {}, kqpfExif)                                          \
  /* video, PostScript, PDF */                                                                \
  XS(int32_t, AVI_FrameCount, 0, 0)                                                           \
  X(double, AVI_FrameDelayTime, 0.0, 0)                                                       \
  XS(int32_t, MEDIAFILE_FrameCount, 0, 0)                                                     \
  X(double, MEDIAFILE_FrameDelayTime, 0.0, kqpfKept | kqpfNoAssign)                           \
  X(int32_t, PS_PaperWidth, 595, 0)                                                           \
  X(int32_t, PS_PaperHeight, 842, 0)                                                          \
  X(TIOPSCompression, PS_Compression, ioPS_G4FAX, 0)                                          \
  X(std::string, PS_Title, "No Title", 0)                                                     \
  X(int32_t, PDF_PaperWidth, 595, 0)                                                          \
  X(int32_t, PDF_PaperHeight, 842, 0)                                                         \
  X(TIOPDFCompression, PDF_Compression, ioPDF_G4FAX, 0)                                       \
  X(std::string, PDF_Title, "", 0)                                                            \
  X(std::string, PDF_Author, "", 0)                                                           \
  X(std::string, PDF_Subject, "", 0)                                                          \
  X(std::string, PDF_Keywords, "", 0)                                                         \
  X(std::string, PDF_Creator, "", 0)                                                          \
  X(std::string, PDF_Producer, "", 0)                                                         \
  /* camera raw, headerless raw, PSD, HD Photo, the rest */                                   \
  X(bool, RAW_HalfSize, false, 0)                                                             \
  X(double, RAW_Gamma, 0.6, 0)                                                                \
  X(double, RAW_Bright, 1.0, 0)                                                               \
  X(double, RAW_RedScale, 1.0, 0)                                                             \
  X(double, RAW_BlueScale, 1.0, 0)                                                            \
  X(bool, RAW_QuickInterpolate, true, 0)                                                      \
  X(bool, RAW_UseAutoWB, false, 0)                                                            \
  X(bool, RAW_UseCameraWB, false, 0)                                                          \
  X(bool, RAW_FourColorRGB, false, 0)                                                         \
  X(std::string, RAW_Camera, "", 0)                                                           \
  X(bool, RAW_GetExifThumbnail, false, 0)                                                     \
  X(bool, RAW_AutoAdjustColors, false, 0)                                                     \
  X(std::string, RAW_ExtraParams, "", 0)                                                      \
  X(TIOBMPRAWChannelOrder, BMPRAW_ChannelOrder, coRGB, 0)                                     \
  X(TIOBMPRAWPlanes, BMPRAW_Planes, plInterleaved, 0)                                         \
  X(int32_t, BMPRAW_RowAlign, 8, 0)                                                           \
  X(int32_t, BMPRAW_HeaderSize, 0, 0)                                                         \
  X(TIOBMPRAWDataFormat, BMPRAW_DataFormat, dfBinary, 0)                                      \
  X(bool, PSD_LoadLayers, false, 0)                                                           \
  X(bool, PSD_ReplaceLayers, true, 0)                                                         \
  X(bool, PSD_HasPremultipliedAlpha, false, 0)                                                \
  X(bool, PSD_LargeDocumentFormat, false, 0)                                                  \
  X(std::string, PSD_SelectLayer, "", 0)                                                      \
  X(double, HDP_ImageQuality, 0.9, 0)                                                         \
  X(bool, HDP_Lossless, false, 0)                                                             \
  XS(std::string, XMP_Info, "", 0)                                                            \
  X(bool, IsNativePixelFormat, false, 0)
