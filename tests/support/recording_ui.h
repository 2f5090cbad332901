// Recording stand-ins for the front end's surface and control interface (frontend/ui.h), for
// tests of the screens' logic without a display. A RecordingSurface keeps every primitive drawn
// on it, with the pen width and current position at the time; the controls keep their state;
// RecordingDialogs keeps every message box shown. An optional shared EventLog records the order
// of window and dialog actions across several fakes.
#pragma once

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "frontend/ui.h"

namespace kelvane::testing {

// Ordered log of actions ("show Form4", "hide Form1", "warning: ...", "process events").
using EventLog = std::vector<std::string>;

struct Primitive {
  enum class Kind { kClear, kPoint, kLine, kLineTo, kRectangle, kCircle, kText };
  Kind kind = Kind::kClear;
  // kPoint: (x1, y1). kLine, kRectangle: (x1, y1)-(x2, y2). kLineTo: from the current position
  // (x1, y1) to (x2, y2). kCircle: centre (x1, y1), radius x2. kText: top-left (x1, y1).
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  ui::Rgb colour{};
  int penWidth = 1;
  std::string text;
  std::string font;  // family and size at the time of kText, as "Times New Roman 14.25"
};

class RecordingOverlayLine : public ui::OverlayLine {
 public:
  RecordingOverlayLine(double x1, double y1, double x2, double y2, ui::Rgb colour)
      : x1(x1), y1(y1), x2(x2), y2(y2), colour(colour) {}
  void Move(double nx1, double ny1, double nx2, double ny2) override {
    x1 = nx1, y1 = ny1, x2 = nx2, y2 = ny2;
  }
  void SetVisible(bool v) override { visible = v; }

  double x1, y1, x2, y2;
  ui::Rgb colour;
  bool visible = false;
};

class RecordingSurface : public ui::Surface {
 public:
  explicit RecordingSurface(int width = 600, int height = 250) : width_(width), height_(height) {}

  int PixelWidth() const override { return width_; }
  int PixelHeight() const override { return height_; }
  void SetCoordinates(double l, double t, double sx, double sy) override {
    left = l, top = t, scaleX = sx, scaleY = sy;
  }
  void Clear() override {
    Add(Make(Primitive::Kind::kClear, 0, 0, 0, 0, ui::kBlack));
    curX_ = curY_ = 0;
  }
  void SetPenWidth(int pixels) override { pen_ = pixels; }
  void SetFont(const std::string& family, double points) override {
    font_ = family + " " + FormatPoints(points);
    points_ = points;
  }
  void Point(double x, double y, ui::Rgb c) override {
    Add(Make(Primitive::Kind::kPoint, x, y, 0, 0, c));
    curX_ = x, curY_ = y;
  }
  void Line(double x1, double y1, double x2, double y2, ui::Rgb c) override {
    Add(Make(Primitive::Kind::kLine, x1, y1, x2, y2, c));
    curX_ = x2, curY_ = y2;
  }
  void LineTo(double x, double y, ui::Rgb c) override {
    Add(Make(Primitive::Kind::kLineTo, curX_, curY_, x, y, c));
    curX_ = x, curY_ = y;
  }
  void Rectangle(double x1, double y1, double x2, double y2, ui::Rgb c) override {
    Add(Make(Primitive::Kind::kRectangle, x1, y1, x2, y2, c));
  }
  void Circle(double cx, double cy, double r, ui::Rgb c) override {
    Add(Make(Primitive::Kind::kCircle, cx, cy, r, 0, c));
  }
  void Text(double x, double y, const std::string& text) override {
    Primitive p = Make(Primitive::Kind::kText, x, y, 0, 0, ui::kBlack);
    p.text = text;
    p.font = font_;
    Add(std::move(p));
  }
  // A fixed measure, the same on every machine: each character (UTF-8 code point) 0.5 em wide,
  // lines 1.15 em high, an em being the font's points at 96 pixels an inch.
  double TextWidth(const std::string& text) const override {
    double characters = 0;
    for (const char ch : text) characters += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    return characters * 0.5 * Em() / std::fabs(scaleX);
  }
  double TextHeight() const override { return 1.15 * Em() / std::fabs(scaleY); }

  ui::OverlayLine& AddOverlayLine(double x1, double y1, double x2, double y2, ui::Rgb c) override {
    overlays.push_back(std::make_unique<RecordingOverlayLine>(x1, y1, x2, y2, c));
    return *overlays.back();
  }

  // The primitives drawn since the last Clear (all of them when never cleared).
  std::vector<Primitive> SinceLastClear() const {
    std::vector<Primitive> out;
    for (const Primitive& p : primitives) {
      if (p.kind == Primitive::Kind::kClear) {
        out.clear();
      } else {
        out.push_back(p);
      }
    }
    return out;
  }
  // The primitives of one kind since the last Clear.
  std::vector<Primitive> Drawn(Primitive::Kind kind) const {
    std::vector<Primitive> out;
    for (const Primitive& p : SinceLastClear()) {
      if (p.kind == kind) out.push_back(p);
    }
    return out;
  }
  bool ClearedAndEmpty() const {
    return !primitives.empty() && primitives.back().kind == Primitive::Kind::kClear;
  }

  std::vector<Primitive> primitives;
  std::vector<std::unique_ptr<RecordingOverlayLine>> overlays;
  double left = 0, top = 0, scaleX = 1, scaleY = 1;

 private:
  static std::string FormatPoints(double points) {
    std::string s = std::to_string(points);
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
  }
  static Primitive Make(Primitive::Kind kind, double x1, double y1, double x2, double y2,
                        ui::Rgb colour) {
    Primitive p;
    p.kind = kind;
    p.x1 = x1, p.y1 = y1, p.x2 = x2, p.y2 = y2;
    p.colour = colour;
    return p;
  }
  void Add(Primitive p) {
    p.penWidth = pen_;
    primitives.push_back(std::move(p));
  }

  int width_, height_;
  double Em() const { return points_ * 96.0 / 72.0; }

  int pen_ = 1;
  double curX_ = 0, curY_ = 0;
  std::string font_;
  double points_ = 12;
};

class RecordingTextBox : public ui::TextBox {
 public:
  explicit RecordingTextBox(std::string text = "") : text(std::move(text)) {}
  std::string Text() const override { return text; }
  void SetText(const std::string& t) override { text = t; }
  std::string text;
};

class RecordingChoice : public ui::Choice {
 public:
  void SetItems(const std::vector<std::string>& i) override {
    items = i;
    current = items.empty() ? std::string() : items.front();
  }
  std::string Current() const override { return current; }
  bool SetCurrent(const std::string& item) override {
    if (std::find(items.begin(), items.end(), item) == items.end()) return false;
    current = item;
    return true;
  }
  std::vector<std::string> items;
  std::string current;
};

class RecordingButton : public ui::Button {
 public:
  explicit RecordingButton(bool enabled = true) : enabled(enabled) {}
  void SetEnabled(bool e) override { enabled = e; }
  bool Enabled() const override { return enabled; }
  bool enabled;
};

class RecordingLabel : public ui::Label {
 public:
  explicit RecordingLabel(bool visible = true) : visible(visible) {}
  void SetVisible(bool v) override { visible = v; }
  bool Visible() const override { return visible; }
  void SetText(const std::string& t) override { text = t; }
  bool visible;
  std::string text;
};

class RecordingWindow : public ui::Window {
 public:
  RecordingWindow(std::string name, EventLog* log = nullptr, bool visible = false)
      : name(std::move(name)), log(log), visible(visible) {}
  void Show() override {
    visible = true;
    if (log) log->push_back("show " + name);
  }
  void Hide() override {
    visible = false;
    if (log) log->push_back("hide " + name);
  }
  bool Visible() const override { return visible; }

  std::string name;
  EventLog* log;
  bool visible;
};

struct Message {
  enum class Kind { kWarning, kInformation, kQuestion };
  Kind kind;
  std::string text;
  friend bool operator==(const Message&, const Message&) = default;
};

class RecordingDialogs : public ui::Dialogs {
 public:
  explicit RecordingDialogs(EventLog* log = nullptr) : log(log) {}
  void Warning(const std::string& text) override {
    messages.push_back({Message::Kind::kWarning, text});
    if (log) log->push_back("warning: " + text);
  }
  void Information(const std::string& text) override {
    messages.push_back({Message::Kind::kInformation, text});
    if (log) log->push_back("information: " + text);
  }
  // Answers with `answer` (No unless a test says otherwise).
  bool Confirm(const std::string& text) override {
    messages.push_back({Message::Kind::kQuestion, text});
    if (log) log->push_back("question: " + text);
    return answer;
  }
  void ProcessPendingEvents() override {
    ++processed;
    if (log) log->push_back("process events");
  }

  std::vector<Message> messages;
  int processed = 0;
  bool answer = false;
  EventLog* log;
};

class RecordingDriveList : public ui::DriveList {
 public:
  explicit RecordingDriveList(std::string drive = "/") : drive(std::move(drive)) {}
  std::string Drive() const override { return drive; }
  std::string drive;
};

class RecordingDirectoryList : public ui::DirectoryList {
 public:
  std::string Path() const override { return path; }
  void SetPath(const std::string& d) override { path = d; }
  std::string path;
};

// A file list whose names are given by the test (no directory is read): Select() picks any name,
// unless `listed` names the files, as a click would; SetPath and Refresh clear the selection and
// the marks.
class RecordingFileList : public ui::FileList {
 public:
  std::string Path() const override { return path; }
  void SetPath(const std::string& d) override {
    path = d;
    Refresh();
  }
  void Refresh() override {
    ++refreshes;
    selected.clear();
    marks.clear();
  }
  std::string FileName() const override { return selected; }
  bool Select(const std::string& name) override {
    const bool found =
        listed.empty() || std::find(listed.begin(), listed.end(), name) != listed.end();
    selected = found ? name : "";
    return found;
  }
  void MarkUnreadable(const std::string& name, const std::string& reason) override {
    marks.emplace_back(name, reason);
  }

  std::string path;
  std::string selected;
  std::vector<std::string> listed;
  std::vector<std::pair<std::string, std::string>> marks;  // (name, reason)
  int refreshes = 0;
};

}  // namespace kelvane::testing
