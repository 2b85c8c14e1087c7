#pragma once

// Shadows from the alpha channel: a soft drop shadow behind the opaque
// shape, an inner shadow inside it, and the drop shadow within one
// rectangle (a drawn object's). The alpha channel is created (all 255)
// when missing. Single-threaded; exceptions: std::bad_alloc only.
// An image the shadow would grow (or whose padded alpha copy would grow)
// past what the library can make, or whose blur would take more than one
// operation may (core/resource_limits.h), is left unchanged by the workers;
// the component's operations raise the refusal first (KQRequire...).
// Work that cannot change the result is left out: the blur reaches at most
// 100 pixels, so the inner shadow's copy is padded by no more than that,
// and an image grown for a drop shadow is blurred and composed only where
// the shadow can reach (the rest of the new area stays transparent black).

#include <cstdint>

#include "core/defs.h"

class TKQBitmap;

// Room a shadow needs: max(max(|OffSetX|, |OffSetY|) x 2 + Trunc(radius x 5), 1).
int32_t KQSoftShadowMargin(double radius, int32_t OffSetX, int32_t OffSetY);

// Whether the image and the planes a drop shadow (AdaptSize: grown by the
// margin) or an inner shadow (an alpha copy padded by the margin, as far as
// the blur reaches) needs can be made, and their work done; false for an
// empty image.
bool KQSoftShadowFits(TKQBitmap* Bitmap, double radius, int32_t OffSetX, int32_t OffSetY,
                      bool AdaptSize);
bool KQInnerShadowFits(TKQBitmap* Bitmap, double radius, int32_t OffSetX, int32_t OffSetY);
// The same, raising the refusal of AddSoftShadow or AddInnerShadow
// (EKQException) where the answer is false for a non-empty image.
void KQRequireSoftShadow(TKQBitmap* Bitmap, double radius, int32_t OffSetX, int32_t OffSetY,
                         bool AdaptSize);
void KQRequireInnerShadow(TKQBitmap* Bitmap, double radius, int32_t OffSetX, int32_t OffSetY);

// The alpha channel blurred by radius (which reports progress) and moved
// by the offsets becomes the shadow: transparent pixels under it take Color
// (kq1g: black) with the blurred alpha divided by 3 - 2 x Intensity / 100,
// half-transparent kq24RGB pixels are composed over it, opaque ones keep
// their alpha. AdaptSize first grows the image by the margin, centred.
// Formats other than kq24RGB and kq1g keep only the blurred, moved alpha.
void KQApplySoftShadow(TKQBitmap* Bitmap, int32_t OffSetX, int32_t OffSetY,
                       const TKQProgressEvent& OnProgress, TObject* Sender, TRGB Color,
                       bool AdaptSize, int32_t Intensity, double radius);
// kq24RGB pixels take Color where a blurred, moved copy of the alpha
// channel (with a transparent margin around it) is transparent; the alpha
// channel keeps its values.
void KQApplyInnerShadow(TKQBitmap* Bitmap, int32_t OffSetX, int32_t OffSetY,
                        const TKQProgressEvent& OnProgress, TObject* Sender, TRGB Color,
                        double radius);
// The drop shadow of the inclusive rectangle Left..Bottom only: the blur
// (Radius 0: the 3 x 3 "Blur" filter) within the rectangle grown by half
// the margin, the composition within the rectangle grown by the margin.
// Returns the margin.
int32_t KQApplyObjectSoftShadow(TKQBitmap* Bitmap, int32_t OffSetX, int32_t OffSetY, double Radius,
                                int32_t Intensity, TRGB Color, int32_t Left, int32_t Top,
                                int32_t Right, int32_t Bottom);
