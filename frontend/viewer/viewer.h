// The result viewer's logic and drawing: its state, the file header and loading steps, the dose
// maps (colour scale, axial images, sagittal image, radial profile) and the pointer read-outs
// and plane selection, written against the surface and control interface of ui.h.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "formats/result/result_file.h"
#include "frontend/translator.h"
#include "frontend/ui.h"
#include "frontend/viewer/colour_scale.h"
#include "frontend/viewer/result_source.h"

namespace kelvane::frontend {

// What the viewer keeps between uses of its window (it outlives a closed window).
struct ViewerState {
  LoadedDoseGrid grid;         // the loaded result's doses, on its grid
  double phantomDiameter = 0;  // cm, from the header of the file clicked or loaded last
  double phantomRadiusMm = 0;  // 5 x phantomDiameter of the file loaded last
  int selectedSlice = 1;       // 1..the grid's slice count
  int dataShown = 0;           // 1 once a file has been loaded and drawn
  ColourScale scale;           // as the user chose it; the fixed white-to-red until then
  double scaleTop = 100;       // percent at the top of the scale in use
  // The 1 sigma relative uncertainty, per cent, of the loaded result's cells (indexed as grid),
  // when a side file that belongs to it lay beside it.
  LoadedDoseGrid sigmaPercent;
  bool hasUncertainty = false;
  std::filesystem::path loadedPath;  // the result file loaded last
};

// Writes the report of the result at `resultPath` (with its uncertainty when `withUncertainty`)
// and returns the files written; an earlier report in its folder is replaced as a whole only
// when `replace`, and refused otherwise. Throws std::exception with a message naming what failed.
using ReportWriter = std::function<std::vector<std::filesystem::path>(
    const std::filesystem::path& resultPath, bool withUncertainty, bool replace)>;
// The folder the report of the result at `resultPath` is written into.
using ReportFolder = std::function<std::filesystem::path(const std::filesystem::path& resultPath)>;

// What the viewer asks of the desktop beyond its own window: a name typed into a box, and a
// document opened with the application the desktop opens it with.
class ViewerDesktop {
 public:
  virtual ~ViewerDesktop() = default;
  // Asks for a name with `prompt`, the box holding `suggestion` at first; nothing when the user
  // cancels.
  virtual std::optional<std::string> AskName(const std::string& prompt,
                                             const std::string& suggestion) = 0;
  // Opens the file at `path` with the desktop's viewer for it; false when none would open it.
  virtual bool OpenDocument(const std::filesystem::path& path) = 0;
};

// Faults a test can plant in the viewer's own drawing and read-out steps, to show that its checks
// catch them. All off in the program.
struct ViewerFaults {
  bool keepPicturesOnLoad = false;         // a load draws over the pictures of the result before
  bool keepReadoutsOnPlaneChange = false;  // a new plane leaves the probe's read-outs as they were
  bool profileFromSlice1 = false;        // the radial profile is drawn from slice 1 whatever slice
  bool axialFromSlice1 = false;          // the axial pictures are drawn from slice 1
  bool primaryScatteredSwapped = false;  // Picture1 shows the scattered dose, Picture2 the primary
  bool sagittalOfPrimary = false;
  bool bandOfPrimarySigma = false;  // the profile's band uses the primary dose's sigma        //
                                    // the sagittal picture shows the primary dose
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
  ui::FileList& file1;    // the result files in the working directory (ResultFilePatterns)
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
  // The labels of the colour bar, for 0, 10, ... 100 % of the top from the bottom up; none may be
  // left out.
  std::array<ui::Label*, 11> scaleLabels{};
  // Under the dose read-outs: their 1 sigma uncertainty, when the result has a side file.
  ui::Label* uncertainty = nullptr;
  // The keys' hint, shown and hidden with the hint labels.
  ui::Label* keysHint = nullptr;
  // "レポート出力" and what it runs: the report of the loaded result.
  ui::Button* report = nullptr;
  ReportWriter writeReport;
  ReportFolder reportFolder;
  ViewerFaults faults;
  // "PDF を開く": the loaded result's report PDF (`reportPdf` of it), opened through `desktop`.
  ui::Button* openPdf = nullptr;
  ReportFolder reportPdf;
  // "結果を統合": the selected results merged into a new one, its name asked through `desktop`.
  ui::Button* merge = nullptr;
  ViewerDesktop* desktop = nullptr;
  // The language of the viewer's messages; the source language (Japanese) when null.
  const ui::Translator* translator = nullptr;
  // The numerator of the formula under the pictures: the absorbed dose of the loaded result's
  // phantom material.
  ui::Label* doseQuantity = nullptr;
};

// The formula's numerator for a result of `material` (as its records name it): the soft tissue's
// absorbed dose for ICRU soft tissue or a result that names none, else that material's.
std::string DoseQuantityText(const std::string& material,
                             const ui::Translator& tr = ui::SourceLanguage());

// The uncertainty read-out of a probed cell: "1σ: ± 0.7 / ± 1.1 / ± 0.6 %" for the primary,
// scattered and total dose, from their relative uncertainties in per cent; NaN for a component
// whose dose is zero shows "–" (no uncertainty can be given for it, and "± 0.0" would look
// exact).
std::string UncertaintyReadout(double primary, double scattered, double total);

// How a result's grid lies on the pictures, whose user units are the pixels of their design. The
// result file's grid (rings of 1 mm out to 200 mm, slices of 5 mm out to 200 mm either side of
// the central plane) is drawn a pixel a millimetre. Any other grid is drawn so too where it lies
// within 170 mm of the axis (the axial pictures' axes) and 200 mm of the central plane, and is
// scaled down to those extents across or along the axis where it reaches further.
struct PictureGeometry {
  double radialScale = 1;   // pixels per mm across the axis: axial pictures, profile, sagittal r
  double axialScale = 1;    // pixels per mm along the axis: sagittal z
  double ringPixels = 1;    // the width of a ring
  double slicePixels = 5;   // the thickness of a slice
  double radius = 0;        // the phantom's surface (the outlines and frames)
  double limit = 0;         // how far rings are drawn and probed: the surface or the last ring
  int rings = 0;            // the rings drawn: those whose outer edge lies within the phantom
  double halfLength = 200;  // from the central plane to the grid's ends
  int slices = 40;
  bool folded = true;  // slices by |z|, drawn mirrored about the central plane

  // The outer edge of ring `ring`, and the two edges of slice `slice` along the picture's z
  // (for a folded grid, those on the +z side).
  double RingEdge(int ring) const { return ring * ringPixels; }
  double SliceFrom(int slice) const {
    return (folded ? 0 : -halfLength) + (slice - 1) * slicePixels;
  }
  double SliceTo(int slice) const { return (folded ? 0 : -halfLength) + slice * slicePixels; }
};
PictureGeometry GeometryOf(const DoseGrid& grid, double phantomRadiusMm);

// Which part of the pointer position decides whether it lies over the phantom.
enum class ProbeTest {
  kSquare,  // axial images: -R <= X, Y <= R
  kXOnly,   // profile: -R <= X <= R
};

// The keys that probe and choose the plane from the keyboard, on any of the dose pictures.
enum class ViewerKey {
  kLeft,   // the probe one ring further left (towards -R)
  kRight,  // the probe one ring further right
  kUp,     // the axial position one slice further along the body axis
  kDown,   // one slice back
  kEnter,  // choose the plane at the axial position
};

// How far the viewer is scaled so that the whole window fits the part of the screen windows may
// use, with `frameWidth` and `frameHeight` pixels of the window manager's frame around it: as
// large as fits, never stretched in one direction more than the other. The design size is
// 1341 x 771 pixels.
inline constexpr int kViewerDesignWidth = 1341;
inline constexpr int kViewerDesignHeight = 771;
double ViewerZoom(int screenWidth, int screenHeight, int frameWidth, int frameHeight);

class Viewer {
 public:
  // The line height of the header panel, in pixels.
  static constexpr double kHeaderLineHeight = 15;

  // Sets up the surfaces' coordinates, pens and fonts and the overlay lines, then runs the
  // screen-load step: the colour scale, all overlay lines hidden, "OK" disabled, the hints
  // hidden, dataShown = 0. The result files are listed from `workingDirectory`.
  Viewer(const ViewerControls& controls, ViewerState& state,
         std::filesystem::path workingDirectory = {});
  // It holds its translator by reference (its own source language, or the controls' one).
  Viewer(const Viewer&) = delete;
  Viewer& operator=(const Viewer&) = delete;

  // The start screen's "結果検索": list the working directory's result files afresh, blank the
  // drawings and read-outs, hide the hints, disable "OK". The state and the overlay lines are
  // left alone.
  void OpenFromStart();

  // The working directory has changed (a result has appeared, been replaced or removed): the
  // list is read again, keeping the selected file selected while it is there; "OK" is disabled
  // when it is gone.
  void ResultsChanged();

  // Click on File1: the header of the selected file into the panel; "OK" enabled. A file whose
  // header cannot be read is marked in the list, with the reason in the panel, and "OK"
  // disabled: no message box interrupts a walk through the list.
  void ShowResultHeader();
  // Click on "OK": LoadResultFile, then DrawLoadedResult when the file was read whole.
  void LoadAndDraw();
  // Click on "レポート出力": the report of the loaded result (whatever file is selected in the
  // list), beside it in NAME_report/; an earlier report there is replaced only when the user
  // says Yes to the question. Says where the files went, or why none was written.
  void ExportReport();
  // Click on "PDF を開く": the PDF of the loaded result's report (NAME_report/NAME.pdf beside
  // it) opened with the desktop's viewer. When it has not been written, offers to write the
  // report first and opens it then.
  void OpenReportPdf();
  // The results the user has selected in the list (their file names, in the list's order), as
  // the list reports them after each change: "結果を統合" is enabled for two or more.
  void SetSelectedResults(std::vector<std::string> names);
  const std::vector<std::string>& SelectedResults() const { return selectedResults_; }
  // Click on "結果を統合": asks for the merged result's name (the set-up screen's rules for a
  // result name), merges the selected results' runs (MergeRunFiles) into NAME.dose with its
  // NAME.unc and NAME.sums in the list's directory, and says what was written; runs that cannot
  // be merged are refused with the reason, and nothing is written then.
  void MergeSelectedResults();
  // Reads the selected file into a new grid and, only when all of it has been read, makes it
  // the loaded one, with the uncertainty of its side file when one lies beside it and belongs to
  // it (one that does not is reported, and the dose shown without uncertainty). A file that
  // cannot be read is reported and changes nothing. Returns whether the file was loaded.
  bool LoadResultFile();
  void ResetViewer();

  void DrawColourBar();
  void DrawAxialImages(int slice, bool clearFirst);
  void DrawSagittalImage();
  void DrawProfile(int slice, bool clearFirst, const std::string& midLabel);
  // After LoadResultFile: the read-outs, cursor lines and plane marker of the file shown before
  // are put away, the scale follows the new result, and the pictures are drawn for slice 1.
  void DrawLoadedResult();

  // The user's choice of colour scale: the bar, its labels and the pictures follow.
  void SetColourScale(ColourScale scale);

  // Pointer events, positions in the user units of the surface under the pointer.
  void ProbeAtRadius(double x, double y, ProbeTest test);
  void ShowAxialPosition(double x);
  void SelectAxialPlane(double x);
  void KeyPressed(ViewerKey key);

  const ViewerState& state() const { return state_; }
  // The overlay line by its number 2..30.
  ui::OverlayLine& Line(int number) { return *lines_.at(static_cast<std::size_t>(number)); }

 private:
  // Where the loaded grid lies on the pictures. The grid ends at its last ring even when a
  // header states a wider phantom.
  PictureGeometry Geometry() const {
    return GeometryOf(state_.grid.Grid(), state_.phantomRadiusMm);
  }
  // The slice shown when a result is drawn: the one beside the central plane on the +z side.
  int FirstSlice() const;
  std::string SliceRangeText(int slice, bool leadingBlanks) const;
  void PlaceTicks();
  std::filesystem::path SelectedPath() const;
  void HideOverlayLines();
  void HideCursorLines();
  void ReturnPlaneMarker();
  void ShowUncertainty(const std::string& text);
  void ShowReportAvailable(bool available);
  void ShowMergeAvailable();
  void ShowHints(bool shown);
  void UpdateScaleTop();
  // The profile's axis numbers and titles, placed where they fit on the surface, and its legend
  // between x = from and to above the frame (or in a column where that is too narrow).
  void DrawProfileLabels(const std::string& midLabel);
  void DrawProfileLegend(double from, double to, double right);
  ui::Rgb Colour(double percent) const;

  ViewerControls c_;
  ViewerState& state_;
  ui::SourceLanguage sourceLanguage_;
  const ui::Translator& tr_;
  std::filesystem::path workingDirectory_;
  // Where the keyboard's probe and axial position stand: the last ones the pointer or the keys
  // set.
  double probeX_ = 0;
  double probeY_ = 0;
  ProbeTest probeTest_ = ProbeTest::kXOnly;
  // Whether the read-outs show the probe at probeX_ (they follow a change of plane).
  bool probing_ = false;
  double planeX_ = 2.5;
  std::array<ui::OverlayLine*, 31> lines_{};
  std::vector<std::string> selectedResults_;
};

}  // namespace kelvane::frontend
