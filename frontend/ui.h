// The small interface that the screens' logic and drawing are written against. The Qt binding
// (frontend/qt) implements it with widgets; the tests implement it with recording fakes.
#pragma once

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace kelvane::ui {

struct Rgb {
  int red = 0;
  int green = 0;
  int blue = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

inline constexpr Rgb kBlack{0, 0, 0};
inline constexpr Rgb kWhite{255, 255, 255};
inline constexpr Rgb kGrey{128, 128, 128};
inline constexpr Rgb kBrightRed{255, 0, 0};
inline constexpr Rgb kBlue{0, 0, 255};
inline constexpr Rgb kLightYellow{255, 255, 192};

// How far a screen designed at `designWidth` x `designHeight` pixels is scaled so that the whole
// window fits the part of the display windows may use, with `frameWidth` and `frameHeight` pixels
// of the window manager's frame around it: as large as fits, never stretched in one direction
// more than the other, in steps of 1/100 rounded down so that it surely fits and its sizes stay
// round. 1 when the display is not known.
inline double FitZoom(int designWidth, int designHeight, int screenWidth, int screenHeight,
                      int frameWidth, int frameHeight) {
  if (screenWidth <= frameWidth || screenHeight <= frameHeight) return 1.0;
  const double across = static_cast<double>(screenWidth - frameWidth) / designWidth;
  const double down = static_cast<double>(screenHeight - frameHeight) / designHeight;
  return std::floor(100.0 * std::min(across, down)) / 100.0;
}

// A line object lying over a surface, in that surface's user coordinates. Clearing the surface
// does not remove it; it is shown or hidden as a whole.
class OverlayLine {
 public:
  virtual ~OverlayLine() = default;
  virtual void Move(double x1, double y1, double x2, double y2) = 0;
  virtual void SetVisible(bool visible) = 0;
};

// A drawing surface with persistent contents and a user coordinate system.
class Surface {
 public:
  virtual ~Surface() = default;

  // Size of the drawable inner area in pixels.
  virtual int PixelWidth() const = 0;
  virtual int PixelHeight() const = 0;

  // User coordinates: the user x at the left edge, the user y at the top edge, and pixels per
  // user unit along x and y. A negative vertical scale makes y grow upward.
  virtual void SetCoordinates(double left, double top, double scaleX, double scaleY) = 0;

  // Fills the surface with its background colour. The current position goes to (0, 0).
  virtual void Clear() = 0;
  virtual void SetPenWidth(int pixels) = 0;
  // Text face and size used by Text(); family as the screens name it ("Times New Roman").
  virtual void SetFont(const std::string& family, double points) = 0;

  // A point, which also becomes the current position.
  virtual void Point(double x, double y, Rgb colour) = 0;
  virtual void Line(double x1, double y1, double x2, double y2, Rgb colour) = 0;
  // A line from the current position; (x, y) becomes the current position.
  virtual void LineTo(double x, double y, Rgb colour) = 0;
  virtual void Rectangle(double x1, double y1, double x2, double y2, Rgb colour) = 0;  // outline
  // A circle of the given radius in user x units.
  virtual void Circle(double cx, double cy, double radius, Rgb colour) = 0;
  // Text with its top-left corner at (x, y), in the foreground colour.
  virtual void Text(double x, double y, const std::string& text) = 0;
  // The width and height Text() gives `text` in the current font, in user units (both positive),
  // so that labels can be placed where they fit.
  virtual double TextWidth(const std::string& text) const = 0;
  virtual double TextHeight() const = 0;

  // A new overlay line owned by the surface, hidden until shown.
  virtual OverlayLine& AddOverlayLine(double x1, double y1, double x2, double y2, Rgb colour) = 0;
};

class TextBox {
 public:
  virtual ~TextBox() = default;
  virtual std::string Text() const = 0;
  virtual void SetText(const std::string& text) = 0;
};

// A drop-down choice of one of its items, by their texts.
class Choice {
 public:
  virtual ~Choice() = default;
  virtual void SetItems(const std::vector<std::string>& items) = 0;
  virtual std::string Current() const = 0;
  // Chooses the item of that text; false, and the choice as it was, when there is none.
  virtual bool SetCurrent(const std::string& item) = 0;
};

class Button {
 public:
  virtual ~Button() = default;
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool Enabled() const = 0;
};

class Label {
 public:
  virtual ~Label() = default;
  virtual void SetVisible(bool visible) = 0;
  virtual bool Visible() const = 0;
  virtual void SetText(const std::string& text) = 0;
};

// Modal message boxes.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual void Warning(const std::string& text) = 0;      // exclamation icon, OK
  virtual void Information(const std::string& text) = 0;  // no icon, OK
  // A question with the buttons Yes and No, No chosen unless the user picks Yes; true for Yes.
  virtual bool Confirm(const std::string& text) = 0;
  // Lets the window system process its pending events once.
  virtual void ProcessPendingEvents() = 0;
};

// A shown-or-hidden top-level screen.
class Window {
 public:
  virtual ~Window() = default;
  // Shows the window centred on the display.
  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual bool Visible() const = 0;
};

// The list of drives (on Linux: the file-system root and the mounted volumes).
class DriveList {
 public:
  virtual ~DriveList() = default;
  // The chosen drive's root directory.
  virtual std::string Drive() const = 0;
};

// The list of directories for browsing. Setting the path from code does not raise the list's
// change event: the screen logic calls its own change handler where it needs one.
class DirectoryList {
 public:
  virtual ~DirectoryList() = default;
  virtual std::string Path() const = 0;
  virtual void SetPath(const std::string& directory) = 0;
};

// The files of one directory whose names match the list's pattern (for example "*.csv").
class FileList {
 public:
  virtual ~FileList() = default;
  virtual std::string Path() const = 0;
  // Points the list at a directory and reloads it with no file selected.
  virtual void SetPath(const std::string& directory) = 0;
  // Reloads the names from the directory; no file is selected afterwards.
  virtual void Refresh() = 0;
  // The selected file's name without directory, or "" when no file is selected.
  virtual std::string FileName() const = 0;
  // Selects a listed file by its name, as the list would after a click but without raising the
  // click; false (and nothing selected) when it is not listed.
  virtual bool Select(const std::string& fileName) = 0;
  // Marks a listed file as one that cannot be read, with the reason shown beside it; the mark
  // goes with the next reload.
  virtual void MarkUnreadable(const std::string& fileName, const std::string& reason) = 0;
};

}  // namespace kelvane::ui
