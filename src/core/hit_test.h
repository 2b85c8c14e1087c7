#pragma once

// Distances from a point to lines and outlines, for mouse hit tests.
// 1,000,000 means far away or not computable.

#include <cstdint>

#include "core/defs.h"

constexpr double kKQFarAway = 1000000.0;

int32_t KQIntFloor(long double x);
double KQPointDistance(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
double KQPointLineDistance(int32_t px, int32_t py, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
double KQPointSegmentDistance(int32_t px, int32_t py, int32_t x1, int32_t y1, int32_t x2,
                              int32_t y2);
// Smallest distance to the segments of a polyline whose vertices are mapped
// to the screen by ((v - Base) x Zoom + Off), with the pen's width tried too.
double KQPointPolylineDistance(int32_t px, int32_t py, const TKQPoint* Points, int32_t Count,
                               int32_t BaseX, int32_t BaseY, int32_t OffX, int32_t OffY,
                               double ZoomX, double ZoomY, int32_t PenWidth, bool Closed);
