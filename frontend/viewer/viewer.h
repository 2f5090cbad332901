// The result viewer's logic and drawing: its state, the file header and loading steps, the dose
// maps (colour scale, axial images, sagittal image, radial profile) and the pointer read-outs
// and plane selection, written against the surface and control interface of ui.h.
#pragma once

#include <array>
#include <filesystem>
#include <string>

#include "formats/result/result_file.h"
#include "frontend/ui.h"

namespace kelvane::frontend {

// What the viewer keeps between uses of its window (it outlives a closed window).
struct ViewerState {
  LoadedDoseGrid grid;
  double phantomDiameter = 0;  // cm, from the header of the file clicked or loaded last
  double phantomRadiusMm = 0;  // 5 x phantomDiameter of the file loaded last
  int selectedSlice = 1;       // 1..40
  int dataShown = 0;           // 1 once a file has been loaded and drawn
};

// The viewer's controls by their screen names.
struct ViewerControls {
  ui::Surface& picture1;  // axial, primary dose
  ui::Surface& picture2;  // axial, scattered dose
  ui::Surface& picture3;  // axial, total dose
  ui::Surface& picture4;  // header panel
  ui::Surface& picture5;  // radial profile
  ui::Surface& picture6;  // sagittal image, total dose
  ui::Surface& picture7;  // colour scale
  ui::FileList& file1;    // "*.dose" in the working directory
  ui::Button& command14;  // "OK"
  ui::TextBox& text1;     // primary dose, %
  ui::TextBox& text2;     // scattered dose, %
  ui::TextBox& text3;     // total dose, %
  ui::TextBox& text4;     // axial range of the selected slice, mm
  ui::TextBox& text5;     // radius under the pointer, mm
  ui::TextBox& text6;     // axial position under the pointer, mm
  ui::Label& label32;     // the hint labels, shown once a result is drawn
  ui::Label& label33;
  ui::Label& label35;
  ui::Label& label36;
  ui::Dialogs& dialogs;
};

// p in percent to red 255 and green = blue falling linearly from 255 (0 %) to 0 (100 % and more).
ui::Rgb DoseColour(double p);

// Which part of the pointer position decides whether it lies over the phantom.
enum class ProbeTest {
  kSquare,  // axial images: -R <= X, Y <= R
  kXOnly,   // profile: -R <= X <= R
};

class Viewer {
 public:
  // The line height of the header panel, in pixels.
  static constexpr double kHeaderLineHeight = 15;

  // Sets up the surfaces' coordinates, pens and fonts and the overlay lines, then runs the
  // screen-load step: the colour scale, all overlay lines hidden, dataShown = 0.
  Viewer(const ViewerControls& controls, ViewerState& state);

  // The start screen's "結果検索": refresh the file list, blank the drawings and read-outs, hide
  // the hints, disable "OK". The state and the overlay lines are left alone.
  void OpenFromStart();

  // Click on File1: the header of the selected file into the panel; "OK" enabled.
  void ShowResultHeader();
  // Click on "OK": LoadResultFile, then DrawLoadedResult when the file was read whole.
  void LoadAndDraw();
  // Reads the selected file into a new grid and, only when all of it has been read, makes it
  // the loaded one. A file that cannot be read is reported and changes nothing. Returns whether
  // the file was loaded.
  bool LoadResultFile();
  void ResetViewer();

  void DrawColourBar();
  void DrawAxialImages(int slice, bool clearFirst);
  void DrawSagittalImage();
  void DrawProfile(int slice, bool clearFirst, const std::string& midLabel);
  void DrawLoadedResult();

  // Pointer events, positions in the user units of the surface under the pointer.
  void ProbeAtRadius(double x, double y, ProbeTest test);
  void ShowAxialPosition(double x);
  void SelectAxialPlane(double x);

  const ViewerState& state() const { return state_; }
  // The overlay line by its number 2..30.
  ui::OverlayLine& Line(int number) { return *lines_.at(static_cast<std::size_t>(number)); }

 private:
  // phantomRadiusMm, and the largest ring index that may be drawn or probed: the grid ends at
  // ring 200 even when a header states a wider phantom.
  double Radius() const { return state_.phantomRadiusMm; }
  double RingLimit() const;
  std::filesystem::path SelectedPath() const;
  void HideOverlayLines();
  void HideCursorLines();

  ViewerControls c_;
  ViewerState& state_;
  std::array<ui::OverlayLine*, 31> lines_{};
};

}  // namespace kelvane::frontend
