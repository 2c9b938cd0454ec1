#pragma once

#include "VeskPlatform/VeskPlatformExport.h"

namespace VeskPlatform {

// Plane geometry of the headless views, in points, origin top left.
struct VESKPLATFORM_EXPORT CGPoint {
  double x = 0, y = 0;
  bool operator==(const CGPoint& o) const { return x == o.x && y == o.y; }
};

struct VESKPLATFORM_EXPORT CGSize {
  double width = 0, height = 0;
  bool operator==(const CGSize& o) const { return width == o.width && height == o.height; }
  bool operator!=(const CGSize& o) const { return !(*this == o); }
};

struct VESKPLATFORM_EXPORT CGRect {
  double x = 0, y = 0, width = 0, height = 0;
  double minX() const { return x; }
  double minY() const { return y; }
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  double midX() const { return x + width / 2; }
  double midY() const { return y + height / 2; }
  CGSize size() const { return {width, height}; }
  bool contains(CGPoint p) const { return p.x >= x && p.x < maxX() && p.y >= y && p.y < maxY(); }
  bool operator==(const CGRect& o) const {
    return x == o.x && y == o.y && width == o.width && height == o.height;
  }
  bool operator!=(const CGRect& o) const { return !(*this == o); }
};

// Insets of a content area from its box: positive values move an edge inwards.
struct VESKPLATFORM_EXPORT UIEdgeInsets {
  double top = 0, left = 0, bottom = 0, right = 0;
  bool operator==(const UIEdgeInsets& o) const {
    return top == o.top && left == o.left && bottom == o.bottom && right == o.right;
  }
};

// A view's transform, limited to a scale about the view's centre followed by a translation.
// It changes where the view is drawn, not its frame as the layout sees it.
struct VESKPLATFORM_EXPORT CGAffineTransform {
  double scaleX = 1, scaleY = 1, translateX = 0, translateY = 0;
  static CGAffineTransform identity() { return {}; }
  static CGAffineTransform scale(double sx, double sy) { return {sx, sy, 0, 0}; }
  static CGAffineTransform translation(double tx, double ty) { return {1, 1, tx, ty}; }
  bool isIdentity() const { return scaleX == 1 && scaleY == 1 && translateX == 0 && translateY == 0; }
  bool operator==(const CGAffineTransform& o) const {
    return scaleX == o.scaleX && scaleY == o.scaleY && translateX == o.translateX &&
           translateY == o.translateY;
  }
};

}  // namespace VeskPlatform
