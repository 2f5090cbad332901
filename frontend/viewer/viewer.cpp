#include "frontend/viewer/viewer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include "engine/run/run_result.h"
#include "formats/run_conditions/setup_rules.h"
#include "formats/text/errors.h"
#include "formats/text/text_file.h"
#include "frontend/viewer/header_panel.h"
#include "frontend/viewer/number_text.h"

namespace kelvane::frontend {

std::string DoseQuantityText(const std::string& material, const ui::Translator& tr) {
  if (material.empty() || material.ends_with("soft tissue"))
    return tr.translate("Form2", "軟部組織吸収線量");
  return ui::Arg(tr.translate("Viewer", "%1 の吸収線量"), {material});
}

namespace {

constexpr int kAxialPen = 2;
// The profile's user coordinates start at x = -178; its texts are in this face.
constexpr double kProfileLeft = -178;
constexpr const char* kProfileFont = "Times New Roman";
constexpr double kProfilePoints = 14.25;
constexpr double kLegendPoints = 10.5;
constexpr double kProfileSmallestPoints = 8;
// The length, in pixels, that the result file's grid fills either side of the central plane at a
// pixel a millimetre, and the largest radius of a phantom that the axial pictures show whole at
// that scale (their axes' half length).
constexpr double kDesignHalfLength = 200;
constexpr double kDesignRadius = 170;

// |x| to the nearest integer, halves to the even neighbour.
int RoundHalfEven(double x) {
  const double lower = std::floor(x);
  const double rest = x - lower;
  double rounded = lower;
  if (rest > 0.5 || (rest == 0.5 && std::fmod(lower, 2.0) != 0.0)) rounded = lower + 1;
  return static_cast<int>(rounded);
}

// Pixels per mm that bring `extentMm` within `design` pixels: 1 for what fits already.
double ScaleFor(double extentMm, double design) {
  return extentMm <= design * (1 + 1e-12) ? 1.0 : design / extentMm;
}

// A name or a message as a message box shows it: valid UTF-8 whatever bytes it holds, so that
// the box's fixed text around it stays readable.
std::string MessageText(std::string_view text) {
  return EscapedText(text, text.size());
}

}  // namespace

PictureGeometry GeometryOf(const DoseGrid& grid, double phantomRadiusMm) {
  PictureGeometry g;
  const double ringMm = 10 * grid.RingWidth();
  const double sliceMm = 10 * grid.SliceWidth();
  g.folded = grid.Folded();
  g.slices = grid.SliceCount();
  // The result file's grid keeps its pixel a millimetre out to its 200 mm, beyond the pictures'
  // edges; any other grid is scaled to show its whole radius.
  g.radialScale = grid.FitsResultFile() ? 1.0 : ScaleFor(grid.Rings() * ringMm, kDesignRadius);
  const double halfLengthMm = (g.folded ? 1.0 : 0.5) * grid.SliceCount() * sliceMm;
  g.axialScale = ScaleFor(halfLengthMm, kDesignHalfLength);
  g.ringPixels = ringMm * g.radialScale;
  g.slicePixels = sliceMm * g.axialScale;
  // A scaled extent is the design's extent exactly, so that a pointer at its end is on the grid.
  g.halfLength = g.axialScale == 1 ? halfLengthMm : kDesignHalfLength;
  g.radius = phantomRadiusMm * g.radialScale;
  // A ring is drawn when its outer edge lies within the phantom (a hair of rounding allowed).
  const double within = phantomRadiusMm / ringMm * (1 + 1e-12);
  g.rings = within >= grid.Rings() ? grid.Rings()
            : within >= 0          ? static_cast<int>(std::floor(within))
                                   : 0;
  g.limit = std::min(g.radius, g.RingEdge(grid.Rings()));
  return g;
}

double ViewerZoom(int screenWidth, int screenHeight, int frameWidth, int frameHeight) {
  return ui::FitZoom(kViewerDesignWidth, kViewerDesignHeight, screenWidth, screenHeight, frameWidth,
                     frameHeight);
}

Viewer::Viewer(const ViewerControls& controls, ViewerState& state,
               std::filesystem::path workingDirectory)
    : c_(controls),
      state_(state),
      tr_(c_.translator ? *c_.translator : sourceLanguage_),
      workingDirectory_(std::move(workingDirectory)) {
  for (ui::Surface* axial : {&c_.picture1, &c_.picture2, &c_.picture3}) {
    axial->SetCoordinates(-178, -178, 1, 1);
    axial->SetPenWidth(kAxialPen);
  }
  c_.picture6.SetCoordinates(-206, -178, 1, 1);
  c_.picture6.SetPenWidth(1);
  c_.picture5.SetCoordinates(kProfileLeft, 220, 1, -1);
  c_.picture5.SetFont(kProfileFont, kProfilePoints);
  c_.picture7.SetCoordinates(0, 262, 103.5 / 15.0, -1);
  c_.picture7.SetPenWidth(1);
  c_.picture4.SetCoordinates(0, 0, 1, 1);
  c_.picture4.SetFont("ＭＳ Ｐゴシック", 11.25);

  // Axes and ticks of the three axial images, then the pointer cursor on top of them.
  const std::array<ui::Surface*, 3> axial = {&c_.picture1, &c_.picture2, &c_.picture3};
  const std::array<std::array<int, 6>, 3> axialLines = {{
      {4, 5, 13, 14, 17, 18},
      {6, 7, 19, 20, 21, 22},
      {8, 9, 23, 24, 25, 26},
  }};
  for (std::size_t i = 0; i < 3; ++i) {
    ui::Surface& s = *axial[i];
    const auto& n = axialLines[i];
    lines_[static_cast<std::size_t>(n[0])] = &s.AddOverlayLine(-170, 0, 170, 0, ui::kBlack);
    lines_[static_cast<std::size_t>(n[1])] = &s.AddOverlayLine(0, -170, 0, 170, ui::kBlack);
    lines_[static_cast<std::size_t>(n[2])] = &s.AddOverlayLine(-100, -5, -100, 5, ui::kBlack);
    lines_[static_cast<std::size_t>(n[3])] = &s.AddOverlayLine(100, -5, 100, 5, ui::kBlack);
    lines_[static_cast<std::size_t>(n[4])] = &s.AddOverlayLine(-5, -100, 5, -100, ui::kBlack);
    lines_[static_cast<std::size_t>(n[5])] = &s.AddOverlayLine(-5, 100, 5, 100, ui::kBlack);
    lines_[27 + i] = &s.AddOverlayLine(0, -170, 0, 170, ui::kBlue);
  }
  ui::Surface& sagittal = c_.picture6;
  lines_[2] = &sagittal.AddOverlayLine(-206, 0, 210, 0, ui::kBlack);
  lines_[3] = &sagittal.AddOverlayLine(0, -160, 0, 166, ui::kBlack);
  lines_[11] = &sagittal.AddOverlayLine(-100, -5, -100, 5, ui::kBlack);
  lines_[12] = &sagittal.AddOverlayLine(100, -5, 100, 5, ui::kBlack);
  lines_[15] = &sagittal.AddOverlayLine(-5, -100, 5, -100, ui::kBlack);
  lines_[16] = &sagittal.AddOverlayLine(-5, 100, 5, 100, ui::kBlack);
  lines_[10] = &sagittal.AddOverlayLine(0, -160, 0, 166, ui::kBlue);  // above the central plane
  lines_[30] = &c_.picture5.AddOverlayLine(0, 200, 0, 0, ui::kBlue);

  // Screen load. The scale of a result shown before the window was last closed stays chosen.
  DrawColourBar();
  HideOverlayLines();
  c_.command14.SetEnabled(false);
  ShowHints(false);
  state_.dataShown = 0;
  ShowReportAvailable(false);
  ShowMergeAvailable();
}

ui::Rgb Viewer::Colour(double percent) const {
  return ScaleColour(percent, state_.scaleTop, state_.scale.map);
}

void Viewer::UpdateScaleTop() {
  state_.scaleTop = state_.scale.range == ScaleRange::kAutomatic
                        ? AutomaticTop(state_.grid, Geometry().rings)
                        : 100.0;
}

void Viewer::ReturnPlaneMarker() {
  lines_[10]->Move(0, -160, 0, 166);
  const PictureGeometry g = Geometry();
  const int first = FirstSlice();
  planeX_ = (g.SliceFrom(first) + g.SliceTo(first)) / 2;
}

int Viewer::FirstSlice() const {
  const DoseGrid& grid = state_.grid.Grid();
  if (grid.Folded()) return 1;
  return std::min(grid.SliceCount() / 2 + 1, grid.SliceCount());
}

std::string Viewer::SliceRangeText(int slice, bool leadingBlanks) const {
  // In mm, from the grid's own edges.
  const DoseGrid& grid = state_.grid.Grid();
  const double sliceMm = 10 * grid.SliceWidth();
  const double start = grid.Folded() ? 0 : -0.5 * grid.SliceCount() * sliceMm;
  const double from = start + (slice - 1) * sliceMm;
  const double to = start + slice * sliceMm;
  if (leadingBlanks) return SignedNumberText(from) + " - " + SignedNumberText(to);
  return NumberText(from) + " - " + NumberText(to);
}

void Viewer::PlaceTicks() {
  // The ticks mark 100 mm from the centre on every axis, at the grid's scale.
  const PictureGeometry g = Geometry();
  const double r = 100 * g.radialScale;
  const double z = 100 * g.axialScale;
  for (const std::array<int, 4>& n :
       {std::array<int, 4>{13, 14, 17, 18}, {19, 20, 21, 22}, {23, 24, 25, 26}}) {
    lines_[static_cast<std::size_t>(n[0])]->Move(-r, -5, -r, 5);
    lines_[static_cast<std::size_t>(n[1])]->Move(r, -5, r, 5);
    lines_[static_cast<std::size_t>(n[2])]->Move(-5, -r, 5, -r);
    lines_[static_cast<std::size_t>(n[3])]->Move(-5, r, 5, r);
  }
  lines_[11]->Move(-z, -5, -z, 5);
  lines_[12]->Move(z, -5, z, 5);
  lines_[15]->Move(-5, -r, 5, -r);
  lines_[16]->Move(-5, r, 5, r);
}

std::filesystem::path Viewer::SelectedPath() const {
  const std::string name = c_.file1.FileName();
  const std::string directory = c_.file1.Path();
  if (directory.empty()) return name;
  return std::filesystem::path(directory) / name;
}

void Viewer::HideOverlayLines() {
  for (std::size_t n = 2; n <= 30; ++n) lines_[n]->SetVisible(false);
}

void Viewer::HideCursorLines() {
  for (std::size_t n = 27; n <= 30; ++n) lines_[n]->SetVisible(false);
}

void Viewer::OpenFromStart() {
  c_.file1.SetPath(workingDirectory_.string());
  for (ui::Surface* s :
       {&c_.picture4, &c_.picture1, &c_.picture2, &c_.picture3, &c_.picture5, &c_.picture6}) {
    s->Clear();
  }
  for (ui::TextBox* t : {&c_.text1, &c_.text2, &c_.text3, &c_.text4, &c_.text5, &c_.text6})
    t->SetText("");
  ShowUncertainty("");
  probing_ = false;
  ShowHints(false);
  c_.command14.SetEnabled(false);
  ShowReportAvailable(state_.dataShown != 0);
  SetSelectedResults({});
}

void Viewer::ResultsChanged() {
  const std::string selected = c_.file1.FileName();
  c_.file1.Refresh();
  if (!selected.empty() && !c_.file1.Select(selected)) c_.command14.SetEnabled(false);
  // A reload keeps no more than the one selected file selected.
  const std::string kept = c_.file1.FileName();
  SetSelectedResults(kept.empty() ? std::vector<std::string>{} : std::vector<std::string>{kept});
}

void Viewer::ShowResultHeader() {
  const std::string name = c_.file1.FileName();
  if (name.empty()) return;
  ResultSummary summary;
  try {
    summary = ReadResultSummary(SelectedPath(), MessageText(name));
  } catch (const InputError& e) {
    // The panel must not go on showing another file's conditions beside this selection, and
    // "OK" would only fail on the same file. The reason goes into the panel and the list, not
    // into a box that each arrow key through the list would raise again.
    const std::string reason = MessageText(e.what());
    c_.file1.MarkUnreadable(name, reason);
    c_.picture4.Clear();
    c_.picture4.Text(0, kHeaderLineHeight, " " + tr_.translate("Viewer", "読めないファイルです"));
    // The reason in lines of at most 24 bytes (what the panel holds), broken at blanks where it
    // can be.
    std::string rest = reason;
    for (int line = 3; !rest.empty() && line <= 14; ++line) {
      std::size_t cut = std::min<std::size_t>(rest.size(), 24);
      if (cut < rest.size()) {
        const std::size_t blank = rest.rfind(' ', cut);
        if (blank != std::string::npos && blank > 0) cut = blank;
        while (cut > 0 && (static_cast<unsigned char>(rest[cut]) & 0xC0) == 0x80) --cut;
      }
      c_.picture4.Text(0, kHeaderLineHeight * line, " " + rest.substr(0, cut));
      rest.erase(0, cut);
      while (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
    }
    c_.command14.SetEnabled(false);
    return;
  }
  state_.phantomDiameter = summary.header.phantomDiameter;
  c_.picture4.Clear();
  const std::vector<std::string> lines =
      HeaderPanelLines(summary.header, summary.phantomLength, summary.histories, tr_);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].empty())
      c_.picture4.Text(0, kHeaderLineHeight * static_cast<double>(i), lines[i]);
  }
  c_.command14.SetEnabled(true);
}

bool Viewer::LoadResultFile() {
  const std::string name = c_.file1.FileName();
  if (name.empty()) return false;
  ViewerResult result;
  try {
    result = ReadViewerResult(SelectedPath(), MessageText(name));
  } catch (const InputError& e) {
    c_.file1.MarkUnreadable(name, MessageText(e.what()));
    c_.dialogs.Warning(
        tr_.translate("Viewer", "結果ファイルを読み込めません。表示は変わりません。") + "\n" +
        MessageText(e.what()));
    return false;
  }
  state_.grid = std::move(result.dose);
  if (c_.doseQuantity != nullptr) c_.doseQuantity->SetText(DoseQuantityText(result.material, tr_));
  state_.phantomDiameter = result.summary.header.phantomDiameter;
  state_.phantomRadiusMm = 5.0 * state_.phantomDiameter;
  state_.loadedPath = SelectedPath();
  state_.hasUncertainty = result.sigmaPercent.has_value();
  if (result.sigmaPercent) state_.sigmaPercent = std::move(*result.sigmaPercent);
  if (!result.uncertaintyNote.empty()) {
    c_.dialogs.Warning(tr_.translate("Viewer",
                                     "不確かさのファイルがこの結果のものではないため、"
                                     "線量を不確かさなしで表示します。") +
                       "\n" + MessageText(result.uncertaintyNote));
  }
  c_.dialogs.ProcessPendingEvents();
  return true;
}

void Viewer::ExportReport() {
  if (state_.dataShown == 0 || !c_.writeReport) return;
  // The loaded result, not the file selected in the list, which may be another or unreadable.
  const std::filesystem::path result = state_.loadedPath;
  bool replace = false;
  if (c_.reportFolder) {
    const std::filesystem::path folder = c_.reportFolder(result);
    std::error_code error;
    if (std::filesystem::is_directory(folder, error) && !std::filesystem::is_empty(folder, error)) {
      if (!c_.dialogs.Confirm(
              ui::Arg(tr_.translate("Viewer",
                                    "このフォルダーには前のレポートがあります:\n%1\n"
                                    "前のレポートを消して、表示中の結果のレポートで"
                                    "置き換えますか？"),
                      {MessageText(folder.string())})))
        return;
      replace = true;
    }
  }
  try {
    const std::vector<std::filesystem::path> files =
        c_.writeReport(result, state_.hasUncertainty, replace);
    std::string text =
        ui::Arg(tr_.translate("Viewer", "表示中の結果 %1 のレポートを書き出しました:"),
                {MessageText(result.filename().string())});
    for (const std::filesystem::path& file : files) text += "\n" + MessageText(file.string());
    c_.dialogs.Information(text);
  } catch (const std::exception& e) {
    c_.dialogs.Warning(tr_.translate("Viewer", "レポートを書き出せません。") + "\n" +
                       MessageText(e.what()));
  }
}

void Viewer::OpenReportPdf() {
  if (state_.dataShown == 0 || !c_.reportPdf || c_.desktop == nullptr) return;
  // The loaded result's own report, never a path typed or selected elsewhere.
  const std::filesystem::path pdf = c_.reportPdf(state_.loadedPath);
  std::error_code error;
  if (!std::filesystem::is_regular_file(pdf, error)) {
    if (!c_.writeReport) {
      c_.dialogs.Information(
          ui::Arg(tr_.translate("Viewer",
                                "表示中の結果のレポートはまだありません。\n%1\n"
                                "「レポート出力」で書き出してから開いてください。"),
                  {MessageText(pdf.string())}));
      return;
    }
    if (!c_.dialogs.Confirm(ui::Arg(tr_.translate("Viewer",
                                                  "表示中の結果のレポートはまだありません:\n%1\n"
                                                  "レポートを書き出して、その PDF を開きますか？"),
                                    {MessageText(pdf.string())})))
      return;
    ExportReport();
    if (!std::filesystem::is_regular_file(pdf, error)) return;  // ExportReport said why
  }
  if (!c_.desktop->OpenDocument(pdf)) {
    c_.dialogs.Warning(
        tr_.translate("Viewer", "PDF を開けません。PDF を開くアプリケーションが見つかりません:") +
        "\n" + MessageText(pdf.string()));
  }
}

void Viewer::SetSelectedResults(std::vector<std::string> names) {
  selectedResults_ = std::move(names);
  ShowMergeAvailable();
}

void Viewer::ShowMergeAvailable() {
  if (c_.merge != nullptr)
    c_.merge->SetEnabled(selectedResults_.size() >= 2 && c_.desktop != nullptr);
}

namespace {

// "%.3g" as kelvane-merge prints the sigma, the same in every locale.
std::string ThreeDigits(double value) {
  char text[32];
  const auto written =
      std::to_chars(text, text + sizeof text, value, std::chars_format::general, 3);
  return std::string(text, written.ptr);
}

}  // namespace

void Viewer::MergeSelectedResults() {
  if (selectedResults_.size() < 2 || c_.desktop == nullptr) return;
  const std::vector<std::string> inputs = selectedResults_;
  const std::filesystem::path directory =
      c_.file1.Path().empty() ? workingDirectory_ : std::filesystem::path(c_.file1.Path());
  std::string name;
  std::string suggestion = "merged";
  for (;;) {
    const std::optional<std::string> typed = c_.desktop->AskName(
        tr_.translate("Viewer", "統合した結果の名前 (NAME.dose の NAME、25 バイトまで):"),
        suggestion);
    if (!typed) return;
    name = *typed;
    if (name.size() > 5 && name.ends_with(".dose")) name.resize(name.size() - 5);
    bool isInput = false;
    for (const std::string& input : inputs) isInput = isInput || input == name + ".dose";
    if (!ResultNameAccepted(name)) {
      c_.dialogs.Warning(
          tr_.translate("Viewer",
                        "この名前は結果の名前に使えません。空でなく、「.」で始まらず、"
                        "「/」「\\」や制御文字を含まない 25 "
                        "バイトまでの名前にしてください:") +
          "\n" + MessageText(name));
    } else if (isInput) {
      c_.dialogs.Warning(
          tr_.translate("Viewer", "統合する結果の一つと同じ名前です。別の名前にしてください:") +
          "\n" + MessageText(name + ".dose"));
    } else {
      break;
    }
    suggestion = *typed;
  }
  const std::filesystem::path output = directory / (name + ".dose");
  std::error_code error;
  if (std::filesystem::exists(output, error) &&
      !c_.dialogs.Confirm(ui::Arg(tr_.translate("Viewer",
                                                "この名前の結果はもうあります:\n%1\n"
                                                "その結果 (と .unc, .sums) を、統合した結果で"
                                                "置き換えますか？"),
                                  {MessageText(output.string())})))
    return;
  std::vector<std::filesystem::path> runs;
  for (const std::string& input : inputs) runs.push_back(directory / input);
  MergedFiles merged;
  try {
    merged = MergeRunFiles(runs, output);
  } catch (const std::exception& e) {
    c_.dialogs.Warning(
        tr_.translate("Viewer", "選んだ結果を統合できません。何も書き出していません。") + "\n" +
        MessageText(e.what()));
    return;
  }
  // The new result is listed and selected, its header in the panel.
  c_.file1.Refresh();
  c_.file1.Select(output.filename().string());
  SetSelectedResults({output.filename().string()});
  ShowResultHeader();
  c_.dialogs.Information(ui::Arg(
      tr_.translate("Viewer",
                    "%1 (と .unc, .sums) を書き出しました: %2 runs, %3 histories; 1 sigma of the "
                    "total dose in the target region %4 %"),
      {MessageText(output.string()), std::to_string(merged.runs), std::to_string(merged.histories),
       ThreeDigits(merged.bandSigmaPercent)}));
}

void Viewer::LoadAndDraw() {
  if (LoadResultFile()) DrawLoadedResult();
}

void Viewer::ResetViewer() {
  for (ui::TextBox* t : {&c_.text1, &c_.text2, &c_.text3, &c_.text4, &c_.text5, &c_.text6})
    t->SetText("");
  ShowUncertainty("");
  for (ui::Surface* s :
       {&c_.picture1, &c_.picture2, &c_.picture3, &c_.picture4, &c_.picture5, &c_.picture6}) {
    s->Clear();
  }
  HideOverlayLines();
  probing_ = false;
  // The marker goes back with the pictures: the next "OK" shows slice 1.
  ReturnPlaneMarker();
  c_.command14.SetEnabled(false);
  ShowReportAvailable(false);
  state_.dataShown = 0;
}

void Viewer::DrawColourBar() {
  ui::Surface& bar = c_.picture7;
  bar.Clear();
  for (int i = 0; i <= 255; ++i) bar.Line(0, i, 5, i, LevelColour(i, state_.scale.map));
  for (int k = 0; k <= 10; ++k) {
    const double level = 25.5 * k;
    bar.Line(4, level, 6, level, ui::kBlack);
  }
  const std::array<std::string, 11> labels = ScaleLabels(state_.scaleTop);
  for (std::size_t k = 0; k < labels.size(); ++k) {
    if (c_.scaleLabels[k]) c_.scaleLabels[k]->SetText(labels[k]);
  }
}

void Viewer::SetColourScale(ColourScale scale) {
  state_.scale = scale;
  UpdateScaleTop();
  DrawColourBar();
  if (state_.dataShown == 0) return;
  DrawAxialImages(state_.selectedSlice, true);
  c_.picture6.Clear();
  DrawSagittalImage();
}

void Viewer::DrawAxialImages(int slice, bool clearFirst) {
  const PictureGeometry g = Geometry();
  for (ui::Surface* surface : {&c_.picture1, &c_.picture2, &c_.picture3}) {
    if (clearFirst) surface->Clear();
    surface->SetPenWidth(kAxialPen);
    surface->Circle(0, 0, g.radius + 1, ui::kBlack);
  }
  // Each ring is a circle at its outer edge, drawn from the centre out, its pen a ring and a pixel
  // wide and moved in so that it covers the ring and ends a pixel outside it, under the next ring
  // (or, for the last, under the outline), as the 2-pixel pen of a 1-pixel ring does.
  const int pen = std::max(kAxialPen, static_cast<int>(std::ceil(g.ringPixels + 1 - 1e-9)));
  const double inward = pen / 2.0 - 1;
  // Component 1 (primary) on Picture1, 2 (scattered) on Picture2, 0 (total) on Picture3.
  const bool swapped = c_.faults.primaryScatteredSwapped;
  const int from = c_.faults.axialFromSlice1 ? 1 : slice;
  for (int component : {0, 1, 2}) {
    ui::Surface& surface = component == (swapped ? 2 : 1)   ? c_.picture1
                           : component == (swapped ? 1 : 2) ? c_.picture2
                                                            : c_.picture3;
    surface.SetPenWidth(pen);
    for (int j = 1; j <= g.rings; ++j) {
      surface.Circle(0, 0, g.RingEdge(j) - inward,
                     Colour(100.0 * state_.grid.At(component, from, j)));
    }
    surface.SetPenWidth(kAxialPen);
  }
}

void Viewer::DrawSagittalImage() {
  ui::Surface& s = c_.picture6;
  const PictureGeometry g = Geometry();
  const int component = c_.faults.sagittalOfPrimary ? 1 : 0;
  // Each cell a strip along z at its ring's outer edge, as wide as the ring: rings wider than a
  // pixel take a wider pen, moved in so that it covers the ring's own pixels.
  const int pen = std::max(1, static_cast<int>(std::ceil(g.ringPixels - 1e-9)));
  const double inward = (pen - 1) / 2.0;
  s.SetPenWidth(pen);
  for (int k = 1; k <= g.slices; ++k) {
    const double from = g.SliceFrom(k);
    const double to = g.SliceTo(k);
    for (int j = 1; j <= g.rings; ++j) {
      const ui::Rgb colour = Colour(100.0 * state_.grid.At(component, k, j));
      const double y = g.RingEdge(j) - inward;
      s.Line(from, y, to, y, colour);
      s.Line(from, -y, to, -y, colour);
      // A folded slice holds both sides of the central plane.
      if (g.folded) {
        s.Line(-from, y, -to, y, colour);
        s.Line(-from, -y, -to, -y, colour);
      }
    }
  }
  s.SetPenWidth(1);
  s.Rectangle(-g.halfLength - 1, g.radius + 1, g.halfLength + 1, -g.radius - 1, ui::kBlack);
}

void Viewer::DrawProfileLabels(const std::string& midLabel) {
  ui::Surface& s = c_.picture5;
  const double radius = Geometry().radius;
  // The surface's extent in user units, with a pixel's margin.
  const double left = kProfileLeft + 1;
  const double right = kProfileLeft + s.PixelWidth() - 1;
  constexpr double kGap = 6;
  s.SetFont(kProfileFont, kProfilePoints);

  // The dose axis: 100, 50 and 0 right of the frame, in a smaller face where a wide phantom
  // leaves less room than the numbers need (up to the surface's edge, touching the frame), and
  // inside the frame where even that is too wide.
  const double outside = radius + 2;
  // The numbers' first letter has a blank before it: they may start a pixel over the frame.
  const auto fits = [&] { return radius - 1 + s.TextWidth("100") <= right; };
  const double wide = s.TextWidth("100");
  if (outside + wide > right) {
    // From the size the width scales to, down in quarter points (faces come in steps of size).
    double points = std::max(kProfileSmallestPoints, kProfilePoints * (right - radius + 1) / wide);
    s.SetFont(kProfileFont, points);
    while (!fits() && points - 0.25 >= kProfileSmallestPoints) {
      points -= 0.25;
      s.SetFont(kProfileFont, points);
    }
  }
  const bool inside = !fits();
  const auto doseLabelX = [&](const std::string& text, double x) {
    return inside ? radius - 2 - s.TextWidth(text) : std::min(x, right - s.TextWidth(text));
  };
  const double topLabelX = doseLabelX("100", outside);
  s.Text(topLabelX, 210, "100");
  s.Text(doseLabelX(midLabel, outside), 110, midLabel);
  s.Text(doseLabelX("0", radius + 5), 10, "0");
  s.SetFont(kProfileFont, kProfilePoints);

  // The radius axis: the centre's 0, the radius at both ends (kept on the surface), and its
  // title between the 0 and the right end, shorter where that leaves less room, and beside the
  // dose's title where it leaves none.
  const std::string radiusText = SignedNumberText(state_.phantomRadiusMm);
  const double radiusWidth = s.TextWidth(radiusText);
  // Apart from the centre's 0 however small the phantom.
  const double zeroTo = -3 + s.TextWidth("0");
  const double rightRadiusX =
      std::max(std::min(radius - 20, right - radiusWidth), zeroTo + kGap / 2);
  s.Text(-3, -5, "0");
  s.Text(rightRadiusX, -5, radiusText);
  s.Text(std::max(std::min(-radius - 10, -3 - kGap / 2 - radiusWidth), left), -5, radiusText);
  const double titleFrom = zeroTo + kGap;
  const double titleTo = rightRadiusX - kGap;
  std::string doseTitle = tr_.translate("Viewer", "Dose (%)");
  const std::string shortTitle = tr_.translate("Viewer", "r (mm)");
  bool titled = false;
  for (const std::string& title : {tr_.translate("Viewer", "Radius (mm)"), shortTitle}) {
    const double width = s.TextWidth(title);
    if (width <= titleTo - titleFrom) {
      s.Text((titleFrom + titleTo - width) / 2, -5, title);
      titled = true;
      break;
    }
  }
  // A small phantom: the short title right of the number at the right end.
  const double beyond = rightRadiusX + radiusWidth + kGap;
  if (!titled && beyond + s.TextWidth(shortTitle) <= right) {
    s.Text(beyond, -5, shortTitle);
    titled = true;
  }
  if (!titled) doseTitle = tr_.translate("Viewer", "Dose (%) – r (mm)");
  // Left of the frame's "100" however small the phantom.
  const double doseTitleX =
      std::max(left, std::min(radius >= 140 ? -std::min(radius, 170.0) : -std::max(radius, 0.0),
                              topLabelX - kGap - s.TextWidth(doseTitle)));
  s.Text(doseTitleX, 220, doseTitle);

  DrawProfileLegend(doseTitleX + s.TextWidth(doseTitle) + 2 * kGap, topLabelX - kGap, right);
  s.SetFont(kProfileFont, kProfilePoints);
}

void Viewer::DrawProfileLegend(double from, double to, double right) {
  // Each curve's colour in a short line, and its name: on the row above the frame when it fits
  // there, else in a column right of the frame, else in a column in the frame's top-left corner.
  ui::Surface& s = c_.picture5;
  const double radius = Geometry().radius;
  constexpr double kSwatch = 14;
  constexpr double kSpacing = 8;
  const std::array<std::pair<std::string, ui::Rgb>, 3> entries = {{
      {tr_.translate("Viewer", "Primary"), ui::kBrightRed},
      {tr_.translate("Viewer", "Scattered"), ui::kBlue},
      {tr_.translate("Viewer", "Total"), ui::kBlack},
  }};
  const auto rowWidth = [&] {
    double width = 0;
    for (const auto& entry : entries) width += kSwatch + 3 + s.TextWidth(entry.first) + kSpacing;
    return width - kSpacing;
  };
  const auto columnWidth = [&] {
    double width = 0;
    for (const auto& entry : entries)
      width = std::max(width, kSwatch + 3 + s.TextWidth(entry.first));
    return width;
  };
  double points = kLegendPoints;
  s.SetFont(kProfileFont, points);
  const double natural = rowWidth();
  if (natural > to - from) {
    points = std::max(kProfileSmallestPoints, kLegendPoints * (to - from) / natural);
    s.SetFont(kProfileFont, points);
  }
  s.SetPenWidth(2);
  const auto entry = [&](double x, double top, std::size_t i) {
    const double middle = top - s.TextHeight() / 2;
    s.Line(x, middle, x + kSwatch, middle, entries[i].second);
    s.Text(x + kSwatch + 3, top, entries[i].first);
    return x + kSwatch + 3 + s.TextWidth(entries[i].first) + kSpacing;
  };
  if (rowWidth() <= to - from) {
    double x = from;
    for (std::size_t i = 0; i < entries.size(); ++i) x = entry(x, 220, i);
  } else {
    s.SetFont(kProfileFont, kLegendPoints);
    const double x = right - (radius + 4) >= columnWidth() ? radius + 4 : -radius + 4;
    double top = x > radius ? 190 : 196;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      entry(x, top, i);
      top -= s.TextHeight();
    }
  }
  s.SetPenWidth(1);
}

void Viewer::DrawProfile(int chosenSlice, bool clearFirst, const std::string& midLabel) {
  ui::Surface& s = c_.picture5;
  const int slice = c_.faults.profileFromSlice1 ? 1 : chosenSlice;
  const PictureGeometry g = Geometry();
  const double radius = g.radius;
  if (clearFirst) s.Clear();
  s.SetPenWidth(1);
  s.Rectangle(-radius, 0, radius, 200, ui::kBlack);
  // A vertical every 10 mm. Verticals beyond the last ring would lie outside the surface;
  // stopping there also keeps a header with an absurd diameter from running the loop for ever.
  const double every = 10 * g.radialScale;
  for (int i = 0; i * every <= g.limit; ++i) {
    const double x = i * every;
    s.Line(x, 0, x, 200, ui::kGrey);
    s.Line(-x, 0, -x, 200, ui::kGrey);
  }
  s.Line(0, 0, 0, 200, ui::kBlack);
  for (int y = 20; y <= 180; y += 20) s.Line(-radius, y, radius, y, ui::kGrey);
  s.Line(-radius, 100, radius, 100, ui::kBlack);

  DrawProfileLabels(midLabel);

  // The total dose's 1 sigma band, under the curves, when the result has its uncertainty.
  if (state_.hasUncertainty) {
    const int bandSigma = c_.faults.bandOfPrimarySigma ? 1 : 0;
    s.SetPenWidth(1);
    for (double side : {1.0, -1.0}) {
      for (const double sign : {1.0, -1.0}) {
        const auto bound = [&](int ring) {
          return 200.0 * state_.grid.At(0, slice, ring) *
                 (1.0 + sign * state_.sigmaPercent.At(bandSigma, slice, ring) / 100.0);
        };
        s.Point(side * g.RingEdge(1), bound(1), ui::kGrey);
        for (int j = 2; j <= g.rings; ++j) s.LineTo(side * g.RingEdge(j), bound(j), ui::kGrey);
      }
    }
  }
  s.SetPenWidth(2);
  // Scattered, primary, total: the total curve ends up on top.
  const std::array<std::pair<int, ui::Rgb>, 3> curves = {{
      {2, ui::kBlue},
      {1, ui::kBrightRed},
      {0, ui::kBlack},
  }};
  for (double side : {1.0, -1.0}) {
    for (const auto& [component, colour] : curves) {
      s.Point(side * g.RingEdge(1), 200.0 * state_.grid.At(component, slice, 1), colour);
      for (int j = 2; j <= g.rings; ++j)
        s.LineTo(side * g.RingEdge(j), 200.0 * state_.grid.At(component, slice, j), colour);
    }
  }
  s.Rectangle(-radius, 0, radius, 200, ui::kBlack);
}

void Viewer::DrawLoadedResult() {
  // Nothing read from the file shown before stays: its read-outs, its cursor lines and the
  // plane marker, which goes back with the pictures to slice 1.
  for (ui::TextBox* t : {&c_.text1, &c_.text2, &c_.text3, &c_.text5, &c_.text6}) t->SetText("");
  ShowUncertainty("");
  HideCursorLines();
  probing_ = false;
  ReturnPlaneMarker();
  PlaceTicks();
  UpdateScaleTop();
  DrawColourBar();
  // Every picture is drawn afresh: a smaller phantom must not leave the rings of a larger one
  // around it, nor a profile its curves and titles.
  const bool clear = !c_.faults.keepPicturesOnLoad;
  const int first = FirstSlice();
  DrawAxialImages(first, clear);
  state_.selectedSlice = first;
  c_.text4.SetText(SliceRangeText(state_.selectedSlice, true));
  if (clear) c_.picture6.Clear();
  DrawSagittalImage();
  DrawProfile(first, clear, " 50");
  for (std::size_t n = 2; n <= 26; ++n) lines_[n]->SetVisible(true);
  ShowHints(true);
  state_.dataShown = 1;
  ShowReportAvailable(true);
}

void Viewer::ProbeAtRadius(double pointerX, double pointerY, ProbeTest test) {
  if (state_.dataShown == 0) return;
  float x = static_cast<float>(pointerX);
  const float y = static_cast<float>(pointerY);
  const PictureGeometry g = Geometry();
  const double r = g.limit;
  bool outside = x < -r || x > r;
  if (test == ProbeTest::kSquare) outside = outside || y < -r || y > r;
  if (outside) {
    HideCursorLines();
    for (ui::TextBox* t : {&c_.text5, &c_.text1, &c_.text2, &c_.text3}) t->SetText("");
    ShowUncertainty("");
    probing_ = false;
    return;
  }
  for (std::size_t n = 27; n <= 29; ++n) lines_[n]->Move(x, -170, x, 170);
  lines_[30]->Move(x, 200, x, 0);
  for (std::size_t n = 27; n <= 30; ++n) lines_[n]->SetVisible(true);
  probeX_ = x;
  probeY_ = y;
  probeTest_ = test;
  probing_ = true;
  c_.text5.SetText(PositionText(std::fabs(x) / g.radialScale));
  if (x == 0) x = 1;
  // The ring that holds the radius half a pixel inside the pointer (the pointer's pixel reaches
  // half a pixel either side of it), an edge going to the even ring: with rings of a pixel, the
  // ring whose outer edge is nearest, so that a pointer within half a pixel of the centre still
  // reads ring 1.
  const int ring = std::clamp(RoundHalfEven((std::fabs(x) - 0.5) / g.ringPixels + 0.5), 1,
                              state_.grid.Grid().Rings());
  const int slice = state_.selectedSlice;
  c_.text1.SetText(FormatFixed(100.0 * state_.grid.At(1, slice, ring), 1, 1));
  c_.text2.SetText(FormatFixed(100.0 * state_.grid.At(2, slice, ring), 1, 1));
  c_.text3.SetText(FormatFixed(100.0 * state_.grid.At(0, slice, ring), 1, 1));
  if (state_.hasUncertainty) {
    // A cell with no dose of a component has no relative uncertainty to speak of.
    const auto sigma = [&](int component) {
      return state_.grid.At(component, slice, ring) == 0
                 ? std::numeric_limits<double>::quiet_NaN()
                 : state_.sigmaPercent.At(component, slice, ring);
    };
    ShowUncertainty(UncertaintyReadout(sigma(1), sigma(2), sigma(0)));
  }
}

void Viewer::ShowUncertainty(const std::string& text) {
  if (c_.uncertainty == nullptr) return;
  c_.uncertainty->SetText(text);
  c_.uncertainty->SetVisible(!text.empty());
}

void Viewer::ShowHints(bool shown) {
  for (ui::Label* l : {&c_.label32, &c_.label33, &c_.label35, &c_.label36}) l->SetVisible(shown);
  if (c_.keysHint != nullptr) c_.keysHint->SetVisible(shown);
}

void Viewer::ShowReportAvailable(bool available) {
  if (c_.report != nullptr) c_.report->SetEnabled(available && c_.writeReport != nullptr);
  if (c_.openPdf != nullptr)
    c_.openPdf->SetEnabled(available && c_.reportPdf != nullptr && c_.desktop != nullptr);
}

std::string UncertaintyReadout(double primary, double scattered, double total) {
  const auto value = [](double sigma) {
    return std::isnan(sigma) ? std::string("–") : "± " + FormatFixed(sigma, 1, sigma < 10 ? 1 : 0);
  };
  return "1σ: " + value(primary) + " / " + value(scattered) + " / " + value(total) + " %";
}

void Viewer::ShowAxialPosition(double pointerX) {
  if (state_.dataShown == 0) return;
  const float x = static_cast<float>(pointerX);
  const PictureGeometry g = Geometry();
  if (x >= -g.halfLength && x <= g.halfLength) {
    planeX_ = x;
    c_.text6.SetText(PositionText(x / g.axialScale));
  } else {
    c_.text6.SetText(NumberText(state_.selectedSlice));
  }
}

void Viewer::SelectAxialPlane(double pointerX) {
  if (state_.dataShown == 0) return;
  float x = static_cast<float>(pointerX);
  const PictureGeometry g = Geometry();
  if (x < -g.halfLength || x > g.halfLength) {
    c_.text6.SetText("");
    lines_[10]->Move(0, -160, 0, 166);
    return;
  }
  planeX_ = x;
  if (x == 0) x = 1;
  lines_[10]->Move(x, -160, x, 166);
  // The grid's ends are the outer edges of its last slices; there is no slice beyond.
  const double position = (g.folded ? std::fabs(x) : x + g.halfLength) / g.slicePixels;
  state_.selectedSlice = std::clamp(static_cast<int>(std::floor(position)) + 1, 1, g.slices);
  c_.text4.SetText(SliceRangeText(state_.selectedSlice, false));
  DrawAxialImages(state_.selectedSlice, true);
  DrawProfile(state_.selectedSlice, true, "50");
  // The read-outs follow the plane: the probe stays where it was and reads the new slice.
  if (probing_ && !c_.faults.keepReadoutsOnPlaneChange) ProbeAtRadius(probeX_, probeY_, probeTest_);
}

void Viewer::KeyPressed(ViewerKey key) {
  if (state_.dataShown == 0) return;
  // The keys step from where the pointer or the last key left the probe and the axial position,
  // a ring or a slice at a time, and stay within the phantom and the grid's slices.
  const PictureGeometry g = Geometry();
  const double edge = g.limit;
  const double lastSliceCentre = g.halfLength - g.slicePixels / 2;
  switch (key) {
    case ViewerKey::kLeft:
    case ViewerKey::kRight: {
      const double step = key == ViewerKey::kLeft ? -1 : 1;
      const double x =
          std::clamp((std::round(probeX_ / g.ringPixels) + step) * g.ringPixels, -edge, edge);
      ProbeAtRadius(x, 0, ProbeTest::kXOnly);
      break;
    }
    case ViewerKey::kUp:
    case ViewerKey::kDown: {
      const double step = key == ViewerKey::kDown ? -g.slicePixels : g.slicePixels;
      // From the centre of the slice the position lies in, to the centre of the next one.
      double centre = 0;
      if (g.folded) {
        centre = (std::floor(std::fabs(planeX_) / g.slicePixels) + 0.5) *
                 (planeX_ < 0 ? -g.slicePixels : g.slicePixels);
      } else {
        const double k =
            std::clamp(std::floor((planeX_ + g.halfLength) / g.slicePixels), 0.0, g.slices - 1.0);
        centre = -g.halfLength + (k + 0.5) * g.slicePixels;
      }
      ShowAxialPosition(std::clamp(centre + step, -lastSliceCentre, lastSliceCentre));
      break;
    }
    case ViewerKey::kEnter:
      SelectAxialPlane(planeX_);
      break;
  }
}

}  // namespace kelvane::frontend
