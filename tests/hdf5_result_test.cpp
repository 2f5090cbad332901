// The HDF5 result NAME.h5: its writer and reader, what Halvrun1 writes into it beside NAME.dose,
// merging HDF5 results alone, the files its reader refuses, and the h5py read that
// docs/hdf5-result.md gives.
#include "formats/result/hdf5_result.h"

#include <gtest/gtest.h>
#include <hdf5.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "engine/run/engine_run.h"
#include "engine/run/run_result.h"
#include "formats/result/result_file.h"
#include "formats/result/uncertainty_file.h"
#include "formats/run_conditions/run_conditions.h"
#include "formats/text/errors.h"
#include "formats/text/number_format.h"
#include "report/report.h"
#include "support/files.h"
#include "support/programs.h"
#include "support/scratch_directory.h"
#include "support/special_files.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using testing::CopyPhysicsData;
using testing::ReadFile;
using testing::ScratchDirectory;
using testing::WriteFile;

// A result whose every cell, of every component, dose and sigma, holds a value of its own, on
// `grid`; and a value of its own in every other field.
Hdf5Result DistinctResult(const DoseGrid& grid) {
  // The identity fields are filled first, then the maps, the sums and the conditions. Each value
  // is chosen so that a narrower type, a swapped index or a default left in place would show after
  // a round trip.
  Hdf5Result result;
  result.engineVersion = "9.8.7";
  result.material = "ICRU four-component soft tissue";
  result.dataHashes = {{"ICRUSoft.dat", "0123456789abcdef"},
                       {"AirMUtr.dat", "fedcba9876543210"},
                       {"Mus.dat", "00000000ffffffff"}};
  // The second stream of `streams` holds 18446744073709551616, which is 2^64 and one more than a
  // std::uint64_t can hold. The text therefore survives only if it is kept as text and not parsed
  // into 64-bit integers on the way.
  result.seeds = {3, 17};
  result.streams = "3 3458764513820540928 137438953472, 17 18446744073709551616 36028797018963968";
  // Larger than 2^32, so a 32-bit count anywhere between writer and reader would change it.
  result.histories = 123456789012;
  result.runDate = "2027-01-02T03:04:05Z";
  result.dose = DoseMap(grid);
  result.sigma = DoseMap(grid);
  for (int component = 0; component < 3; ++component) {
    for (int slice = 1; slice <= grid.SliceCount(); ++slice) {
      for (int ring = 1; ring <= grid.Rings(); ++ring) {
        // Component, slice and ring take separate decimal digits: component 2, slice 5, ring 7
        // gives 2005007.125. Cells stay distinct as long as a grid has fewer than 1000 rings and
        // 1000 slices, so any mix-up of indices shows. The 0.125 is exact in binary.
        const double cell = component * 1e6 + slice * 1e3 + ring + 0.125;
        result.dose.At(component, slice, ring) = cell;
        // Ring 2 holds NaN in every slice, the value a cell without a dose has for its sigma, so
        // NaN must survive the round trip too. Elsewhere the division by 7 generally gives a
        // fraction that fills the whole mantissa, so a sigma passed through single precision would
        // come back different.
        result.sigma.At(component, slice, ring) =
            ring == 2 ? std::numeric_limits<double>::quiet_NaN() : cell / 7.0;
      }
    }
  }
  result.referenceSigmaPercent = 0.375;
  // The complement is taken before the product, which wraps modulo 2^64. The multiplier is odd, so
  // the words are all distinct. Word 0 is 0x61C8864680B583EB and word 1 is 0xC3910C8D016B07D6,
  // which has its top bit set: words above the signed 64-bit range must come back unchanged.
  for (std::uint64_t i = 0; i < 29; ++i) result.sums.words.push_back(~i * 0x9E3779B97F4A7C15u);
  result.sums.referenceComputed = true;
  // Thirteen hexadecimal digits after the point fill all 52 fraction bits of a double, so a value
  // written with too few decimal digits would not compare equal.
  result.sums.computedReference = 0x1.23456789abcdep-7;
  result.sums.requestedHistories = 2.5e7;
  result.sums.band = {2, 3, 1, 2};
  result.sums.stop = "target reached";
  result.sums.target = "rings 2-3 of slices 1-2: 1.0 % wanted, 0.98 % reached";
  result.jokenText = ReadFile(testing::DataFile("samples/joken.dat"));
  result.phantomJson = "{\"format\": \"kelvane-phantom\", \"version\": 1}\n";
  // The conditions come from the same text that is stored as `jokenText`, so the two agree in
  // everything but the history count set next. That count matches `sums.requestedHistories`: 2.5e7
  // is exact in single precision, so the float and the double are the same number.
  result.conditions = ParseRunConditions(result.jokenText);
  result.conditions.historyCount = 2.5e7f;
  result.phantom.preset = "CTDI body";
  result.phantom.length = 15.0;
  result.phantom.materialFile = "PMMA.dat";
  // Ring width, slice width and slice layout follow the grid, so the phantom and the two maps
  // describe the same geometry for whichever grid the caller passes.
  result.phantom.ringWidth = grid.RingWidth();
  result.phantom.sliceWidth = grid.SliceWidth();
  result.phantom.slices = grid.SliceLayout();
  return result;
}

// NaN compares unequal to itself under ==, so two NaNs are matched explicitly; without this, each
// cell of ring 2 in DistinctResult would count as a difference.
bool SameValue(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || a == b;
}

// The grids are compared first because the loops take their bounds from `written` and use them to
// index `read`. A failed ASSERT returns from this helper at the first differing cell, which avoids
// thousands of messages, but the calling test goes on.
void ExpectSameMaps(const DoseMap& read, const DoseMap& written, const char* what) {
  ASSERT_EQ(read.Grid(), written.Grid()) << what;
  const DoseGrid& grid = written.Grid();
  for (int component = 0; component < 3; ++component) {
    for (int slice = 1; slice <= grid.SliceCount(); ++slice) {
      for (int ring = 1; ring <= grid.Rings(); ++ring) {
        ASSERT_TRUE(SameValue(read.At(component, slice, ring), written.At(component, slice, ring)))
            << what << " component " << component << ", slice " << slice << ", ring " << ring
            << ": read " << read.At(component, slice, ring) << ", written "
            << written.At(component, slice, ring);
      }
    }
  }
}

// The two small grids have unequal numbers of rings and slices, one with more rings (7 by 5) and
// one with more slices (3 by 11), so exchanged dimensions cannot go unnoticed. They also cover
// both slice layouts. Each grid gets its own scratch directory.
TEST(Hdf5Result, ReadsBackEveryValueItWrote) {
  const DoseGrid grids[] = {
      DoseGrid(),
      DoseGrid(7, 0.3, 5, 0.7, DoseGrid::Slices::kBothHalves),
      DoseGrid(3, 1.5, 11, 0.25, DoseGrid::Slices::kFoldedByAbsoluteZ),
  };
  for (const DoseGrid& grid : grids) {
    SCOPED_TRACE(grid.Describe());
    const ScratchDirectory dir;
    const Hdf5Result written = DistinctResult(grid);
    WriteFile(dir / "run.h5", FormatHdf5Result(written));
    const Hdf5Result read = ReadHdf5Result(dir / "run.h5", "run.h5");

    ExpectSameMaps(read.dose, written.dose, "dose");
    ExpectSameMaps(read.sigma, written.sigma, "sigma");
    EXPECT_EQ(read.engineVersion, written.engineVersion);
    EXPECT_EQ(read.material, written.material);
    EXPECT_EQ(read.dataHashes, written.dataHashes);
    EXPECT_EQ(read.seeds, written.seeds);
    EXPECT_EQ(read.streams, written.streams);
    EXPECT_EQ(read.histories, written.histories);
    EXPECT_EQ(read.runDate, written.runDate);
    // Floating-point fields are compared exactly, without a tolerance, because the file is
    // expected to keep every bit of them.
    EXPECT_EQ(read.referenceSigmaPercent, written.referenceSigmaPercent);
    EXPECT_EQ(read.sums.words, written.sums.words);
    EXPECT_EQ(read.sums.referenceComputed, written.sums.referenceComputed);
    EXPECT_EQ(read.sums.computedReference, written.sums.computedReference);
    EXPECT_EQ(read.sums.requestedHistories, written.sums.requestedHistories);
    EXPECT_EQ(read.sums.band, written.sums.band);
    EXPECT_EQ(read.sums.stop, written.sums.stop);
    EXPECT_EQ(read.sums.target, written.sums.target);
    EXPECT_EQ(read.jokenText, written.jokenText);
    EXPECT_EQ(read.phantomJson, written.phantomJson);
    EXPECT_EQ(read.phantom, written.phantom);
    const RunConditions& c = read.conditions;
    const RunConditions& w = written.conditions;
    EXPECT_EQ(c.spectrumFile, w.spectrumFile);
    EXPECT_EQ(c.resultFile, w.resultFile);
    // std::tie compares the six fields as one tuple, so a failure says that one of them differs
    // but does not name it.
    EXPECT_EQ(std::tie(c.focusToCentre, c.beamWidthRotation, c.beamWidthAxial, c.phantomDiameter,
                       c.historyCount, c.bowtieLastIndex),
              std::tie(w.focusToCentre, w.beamWidthRotation, w.beamWidthAxial, w.phantomDiameter,
                       w.historyCount, w.bowtieLastIndex));
    // Rows count from 1 and run to bowtieLastIndex + 1 inclusive: a last index of 9 means ten
    // rows, 1 to 10. Element 0 of the array is left out of the comparison.
    for (int row = 1; row <= w.bowtieLastIndex + 1; ++row) {
      const auto i = static_cast<std::size_t>(row);
      EXPECT_EQ(c.bowtieProfile[i].offAxisPosition, w.bowtieProfile[i].offAxisPosition) << row;
      EXPECT_EQ(c.bowtieProfile[i].filterPath, w.bowtieProfile[i].filterPath) << row;
    }
    EXPECT_EQ(c.spectrum, w.spectrum);
  }
}

// ---------------------------------------------------------------------------------------------
// Files the reader refuses: each made from a good result by one change through the HDF5 library.

using FileChange = std::function<void(hid_t file)>;

// Opens the file for writing, hands the handle to `change` and closes it again before the reader
// opens the same path. A change has to close the objects it opens itself, because by default HDF5
// keeps a file open until the last object in it is closed.
void ChangeFile(const fs::path& path, const FileChange& change) {
  const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
  ASSERT_GE(file, 0);
  change(file);
  H5Fclose(file);
}

// Replaces a text attribute of `object`, a path within the file such as "/" or "grid". The old
// attribute is deleted first because HDF5 cannot change the type of an existing one, and creating
// a second attribute of the same name fails.
void WriteTextAttribute(hid_t file, const char* object, const char* name, const char* value) {
  const hid_t type = H5Tcopy(H5T_C_S1);
  H5Tset_size(type, H5T_VARIABLE);
  const hid_t space = H5Screate(H5S_SCALAR);
  H5Adelete_by_name(file, object, name, H5P_DEFAULT);
  const hid_t attribute =
      H5Acreate_by_name(file, object, name, type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  // For a variable-length string HDF5 expects an array of char pointers, here an array of one,
  // hence the address of `value` and not `value` itself.
  H5Awrite(attribute, type, &value);
  H5Aclose(attribute);
  H5Sclose(space);
  H5Tclose(type);
}

// Puts a dataset full of ones in place of the one called `name`. Its parent group must still
// exist, since the default properties create no intermediate groups. `type` is left open because
// the callers pass predefined HDF5 types, which are not theirs to close.
void ReplaceDataset(hid_t file, const char* name, std::vector<hsize_t> shape, hid_t type) {
  H5Ldelete(file, name, H5P_DEFAULT);
  hsize_t count = 1;
  for (const hsize_t n : shape) count *= n;
  const std::vector<double> values(count, 1.0);
  const hid_t space = H5Screate_simple(static_cast<int>(shape.size()), shape.data(), nullptr);
  const hid_t dataset = H5Dcreate2(file, name, type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  // The memory type is double whatever `type` is; HDF5 converts while writing, so the same buffer
  // serves the float32 case. 1.0 is exact in both types.
  H5Dwrite(dataset, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
  H5Dclose(dataset);
  H5Sclose(space);
}

TEST(Hdf5Result, RefusesFilesOfAnotherFormatVersionOrShape) {
  // 4 rings of 0.5 cm, 3 slices: a transposed dataset has another shape.
  const DoseGrid grid(4, 0.5, 3, 1.0, DoseGrid::Slices::kFoldedByAbsoluteZ);
  // Each case breaks one thing and leaves the rest as the writer made it, so the message can come
  // from one check alone. The messages are compared in full, wording included. In the case of the
  // ring edges the shape is right, 5 edges for 4 rings, and the ones in the dataset fail at index
  // 0, where the axis requires 0.
  const struct {
    const char* name;
    FileChange change;  // of the good file; none: the file is replaced by `text`
    const char* text;
    const char* expected;  // the message, after "run.h5: "
  } cases[] = {
      {"a text file", nullptr, "   1 0.1624E-01\r\n",
       "expected an HDF5 file (format \"kelvane-result\", version 1), found another kind"},
      {"another format", [](hid_t f) { WriteTextAttribute(f, "/", "format", "openmc-statepoint"); },
       nullptr,
       "expected an HDF5 result (format \"kelvane-result\", version 1), found format "
       "\"openmc-statepoint\""},
      {"no format", [](hid_t f) { H5Adelete(f, "format"); }, nullptr,
       "expected an HDF5 result (format \"kelvane-result\", version 1), found no attribute "
       "\"format\""},
      {"a later version",
       [](hid_t f) {
         // Overwrites the attribute's value in place; HDF5 converts from the native 64-bit integer
         // to the type the writer gave the attribute.
         const std::int64_t two = 2;
         const hid_t attribute = H5Aopen(f, "version", H5P_DEFAULT);
         H5Awrite(attribute, H5T_NATIVE_INT64, &two);
         H5Aclose(attribute);
       },
       nullptr,
       "expected an HDF5 result (format \"kelvane-result\", version 1), found version 2 (written "
       "by a later Kelvane)"},
      {"a dose missing", [](hid_t f) { H5Ldelete(f, "dose/scattered", H5P_DEFAULT); }, nullptr,
       "expected the dataset /dose/scattered, found none"},
      {"a transposed dose",
       [](hid_t f) {
         // Shape (4, 3) holds the same 12 values as (3, 4), so a check of the element count alone
         // would let this through.
         ReplaceDataset(f, "dose/total", {4, 3}, H5T_IEEE_F64LE);
       },
       nullptr, "expected /dose/total of shape (3, 4), found shape (4, 3)"},
      {"a single-precision sigma",
       [](hid_t f) {
         // The shape is the right one here, so the stored number type is the only thing left to
         // object to.
         ReplaceDataset(f, "sigma/primary", {3, 4}, H5T_IEEE_F32LE);
       },
       nullptr, "expected /sigma/primary to hold float64 numbers, found another type"},
      {"edges of another width",
       [](hid_t f) { ReplaceDataset(f, "grid/ring_edges_cm", {5}, H5T_IEEE_F64LE); }, nullptr,
       "expected /grid/ring_edges_cm[0] to be 0 (rings of 0.5 cm from the axis), found 1"},
      {"an unknown layout", [](hid_t f) { WriteTextAttribute(f, "grid", "layout", "helical"); },
       nullptr, "expected /grid/layout \"folded\" or \"both-halves\", found \"helical\""},
      {"no conditions", [](hid_t f) { H5Ldelete(f, "conditions", H5P_DEFAULT); }, nullptr,
       "expected the group /conditions, found none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScratchDirectory dir;
    const fs::path path = dir / "run.h5";
    // A std::function made from nullptr is empty and tests false, which selects the branch that
    // writes `text` as the whole file.
    if (c.change) {
      WriteFile(path, FormatHdf5Result(DistinctResult(grid)));
      ChangeFile(path, c.change);
    } else {
      WriteFile(path, c.text);
    }
    try {
      ReadHdf5Result(path, "run.h5");
      // Reached only if the reader accepted the file. An exception of a type other than InputError
      // is not caught here and fails the test as well.
      ADD_FAILURE() << "read";
    } catch (const InputError& error) {
      EXPECT_EQ(std::string(error.what()), std::string("run.h5: ") + c.expected);
    }
  }
  // Not a regular file, or none at all: refused before anything is read.
  const ScratchDirectory dir;
  // Opening a FIFO for reading normally blocks until a writer appears, so a reader that opened the
  // path before looking at its kind would hang this test rather than fail it.
  testing::MakeSpecialFile(dir / "fifo.h5", testing::SpecialFile::kFifo);
  EXPECT_THROW(ReadHdf5Result(dir / "fifo.h5", "fifo.h5"), InputError);
  EXPECT_THROW(ReadHdf5Result(dir.path(), "dir"), InputError);
  EXPECT_THROW(ReadHdf5Result(dir / "none.h5", "none.h5"), InputError);
}

// ---------------------------------------------------------------------------------------------
// Halvrun1's runs of the 60 keV sample conditions.

class SampleRun {
 public:
  // The whole run happens in the constructor: once a SampleRun exists, its directory holds the
  // input and the files the engine wrote. Two instances share no directory, so runs with different
  // seeds or thread counts can be compared side by side. The default is 20000 histories, short
  // enough for a test.
  explicit SampleRun(std::uint64_t seed, int threads = 2, const char* histories = "2.000E+04") {
    CopyPhysicsData(dir_.path());
    const std::string sample = ReadFile(testing::DataFile("samples/joken.dat"));
    WriteFile(dir_ / "joken.dat", testing::WithCrLfLine(sample, 7, histories));
    // Console input comes from a string of two empty lines and console output goes to a buffer, so
    // the run needs no terminal.
    std::istringstream input("\n\n");
    std::ostringstream console;
    EngineOptions options;
    options.seed = seed;
    options.threads = threads;
    // The clock handed to the engine returns the same ClockTime at each call, so times taken from
    // it do not differ between runs.
    EngineRun(
        input, console, dir_.path(), [] { return ClockTime{}; }, options);
  }
  fs::path operator/(const fs::path& name) const { return dir_ / name; }

 private:
  ScratchDirectory dir_;
};

// The fields of the result file's row of (slice, ring): primary, scattered, total, as written.
std::vector<std::string> RowFields(const std::vector<std::string>& lines, const DoseGrid& grid,
                                   int slice, int ring) {
  // Six header lines come before the rows, and grid.Index counts cells from 0, slice by slice:
  // with 200 rings, slice 2 ring 1 has index 200 and is found in lines[206]. In a row, 4
  // characters precede three fields of 11 characters each, the width that FortranE(value, 11, 4)
  // produces, so fields can be compared as text with padding included.
  const std::string& row = lines[6 + grid.Index(slice, ring)];
  return {row.substr(4, 11), row.substr(15, 11), row.substr(26, 11)};
}

// A float64 dataset of the file read by the HDF5 library alone, and its shape.
std::vector<double> RawDataset(const fs::path& path, const char* name,
                               std::vector<hsize_t>& shape) {
  // Uses none of the project's reader, so an error shared by FormatHdf5Result and ReadHdf5Result
  // cannot hide here. `shape` is overwritten: it is first sized to the number of dimensions and
  // then filled with the extents, whose product is the length of the returned vector.
  const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  const hid_t dataset = H5Dopen2(file, name, H5P_DEFAULT);
  const hid_t space = H5Dget_space(dataset);
  shape.assign(static_cast<std::size_t>(H5Sget_simple_extent_ndims(space)), 0);
  H5Sget_simple_extent_dims(space, shape.data(), nullptr);
  std::vector<double> values(static_cast<std::size_t>(H5Sget_simple_extent_npoints(space)));
  H5Dread(dataset, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
  H5Sclose(space);
  H5Dclose(dataset);
  H5Fclose(file);
  return values;
}

// One run leaves sample60.h5, .dose, .unc and .sums, and the test holds the first against the
// other three: doses as printed text, sigmas within the rounding of NAME.unc, and the sums word
// for word.
TEST(Hdf5Result, Halvrun1WritesTheDosesOfItsResultFile) {
  const SampleRun run(0);
  const Hdf5Result h5 = ReadHdf5Result(run / "sample60.h5", "sample60.h5");
  const std::vector<std::string> dose = testing::LinesWithoutCr(ReadFile(run / "sample60.dose"));
  const auto unc = ReadUncertaintyFile(run / "sample60.unc", "sample60.unc");
  const RunSums sums = ReadRunSums(run / "sample60.sums", "sample60.sums");
  const DoseGrid& grid = h5.dose.Grid();
  // Fatal, because the loops below use this grid to find their rows in NAME.dose.
  ASSERT_TRUE(grid.FitsResultFile());

  int withoutDose = 0;
  for (int slice = 1; slice <= grid.SliceCount(); ++slice) {
    for (int ring = 1; ring <= grid.Rings(); ++ring) {
      const std::vector<std::string> fields = RowFields(dose, grid, slice, ring);
      const int components[] = {1, 2, 0};  // the file's columns: primary, scattered, total
      for (int column = 0; column < 3; ++column) {
        // The maps number the components total 0, primary 1, scattered 2, while the columns start
        // with primary; column 2, the total, is therefore component 0.
        const int component = components[column];
        const double value = h5.dose.At(component, slice, ring);
        // Every dose is the single-precision value that NAME.dose shows in E11.4.
        ASSERT_EQ(static_cast<double>(static_cast<float>(value)), value);
        ASSERT_EQ(FortranE(value, 11, 4), fields[static_cast<std::size_t>(column)])
            << "slice " << slice << ", ring " << ring << ", column " << column;
        // The HDF5 sigma is in the units of the dose, while NAME.unc gives a percentage of it,
        // hence 100 * sigma / value below. Rounding to 4 significant digits moves a value by at
        // most 5e-4 of itself, the worst case being a leading 1: 1.000 stands for anything within
        // 0.0005. The tolerance of 5.001e-4 adds a little room for the arithmetic.
        const double sigma = h5.sigma.At(component, slice, ring);
        const double percent = unc->sigmaPercent.At(component, slice, ring);
        // A zero dose has no relative error, and the division in the other branch would be by
        // zero. Such cells must hold NaN, and they are counted so that the check after the loops
        // proves this branch was taken.
        if (value == 0.0) {
          ASSERT_TRUE(std::isnan(sigma)) << "slice " << slice << ", ring " << ring;
          ++withoutDose;
        } else {
          // NAME.unc shows 4 significant digits.
          ASSERT_NEAR(100.0 * sigma / value, percent, 5.001e-4 * percent)
              << "slice " << slice << ", ring " << ring << ", column " << column;
        }
      }
    }
  }
  EXPECT_GT(withoutDose, 0);  // the run is short: some cells saw no deposit

  // The datasets by their names, read without the reader: (slices, rings), slice by slice.
  const char* names[] = {"dose/primary", "dose/scattered", "dose/total"};
  for (int column = 0; column < 3; ++column) {
    std::vector<hsize_t> shape;
    // The 40 by 200 shape means the slice is the slow index, so grid.Index serves for the flat
    // array as it does for the rows of NAME.dose.
    const std::vector<double> values = RawDataset(run / "sample60.h5", names[column], shape);
    ASSERT_EQ(shape, (std::vector<hsize_t>{40, 200})) << names[column];
    for (int slice = 1; slice <= grid.SliceCount(); ++slice) {
      for (int ring = 1; ring <= grid.Rings(); ++ring) {
        ASSERT_EQ(FortranE(values[grid.Index(slice, ring)], 11, 4),
                  RowFields(dose, grid, slice, ring)[static_cast<std::size_t>(column)])
            << names[column] << ", slice " << slice << ", ring " << ring;
      }
    }
  }
  EXPECT_EQ(h5.histories, unc->info.histories);
  EXPECT_EQ(h5.streams, unc->info.streams);
  EXPECT_EQ(h5.material, unc->info.material);
  EXPECT_EQ(h5.dataHashes, unc->info.dataHashes);
  EXPECT_EQ(h5.sums.words, sums.sums.Words());
  // Compared line by line with the CR removed, so a difference in line ends alone does not count.
  EXPECT_EQ(testing::LinesWithoutCr(h5.jokenText),
            testing::LinesWithoutCr(ReadFile(run / "joken.dat")));
  EXPECT_EQ(h5.phantomJson, DefaultPhantomJson());

  // ReadResult gives the same header and doses from either file of the result.
  const LoadedResult fromDose = ReadResult(run / "sample60.dose", "sample60.dose");
  const LoadedResult fromH5 = ReadResult(run / "sample60.h5", "sample60.h5");
  EXPECT_EQ(fromH5.header.spectrumName, fromDose.header.spectrumName);
  EXPECT_EQ(std::tie(fromH5.header.focusToCentre, fromH5.header.beamWidthRotation,
                     fromH5.header.beamWidthAxial, fromH5.header.phantomDiameter),
            std::tie(fromDose.header.focusToCentre, fromDose.header.beamWidthRotation,
                     fromDose.header.beamWidthAxial, fromDose.header.phantomDiameter));
  EXPECT_EQ(fromH5.material, fromDose.material);
  // Both sigma maps are optional and are dereferenced below, so their absence has to stop the test
  // here.
  ASSERT_TRUE(fromH5.sigmaPercent && fromDose.sigmaPercent);
  // A sample of five rings of the first slice is enough, as the loops above went through every
  // cell. Doses are compared in E11.4 because NAME.dose carries no more digits than that, while
  // the HDF5 file holds the full value.
  for (int ring = 1; ring <= 5; ++ring) {
    EXPECT_EQ(FortranE(fromH5.dose.At(0, 1, ring), 11, 4),
              FortranE(fromDose.dose.At(0, 1, ring), 11, 4));
    EXPECT_NEAR(fromH5.sigmaPercent->At(0, 1, ring), fromDose.sigmaPercent->At(0, 1, ring),
                5.001e-4 * fromDose.sigmaPercent->At(0, 1, ring));
  }
}

// NAME.h5 holds no time but its run date: runs of the same conditions and seed on any number of
// threads write the same bytes but for the date.
TEST(Hdf5Result, TheSameRunWritesTheSameBytesOnAnyNumberOfThreads) {
  // Takes the date from the reader, finds it in the raw bytes and overwrites it with as many
  // dashes, so no other byte moves. The date must occur exactly once; a second copy would make two
  // runs differ for a reason this lambda does not remove. The checks are EXPECTs because an ASSERT
  // cannot be used in a function that returns a value.
  const auto undated = [](const SampleRun& run) {
    std::string bytes = ReadFile(run / "sample60.h5");
    const std::string date = ReadHdf5Result(run / "sample60.h5", "sample60.h5").runDate;
    const std::size_t at = bytes.find(date);
    EXPECT_NE(at, std::string::npos);
    EXPECT_EQ(bytes.find(date, at + 1), std::string::npos);
    return bytes.replace(at, date.size(), std::string(date.size(), '-'));
  };
  const SampleRun one(5, 1);
  const SampleRun three(5, 3);
  // A plain comparison inside EXPECT_TRUE keeps a failure from printing two whole binary files, as
  // EXPECT_EQ would.
  EXPECT_TRUE(undated(one) == undated(three));
}

// The report reads NAME.h5 as it reads NAME.dose with its NAME.unc.
TEST(Hdf5Result, TheReportReadsAnHdf5ResultAsItsResultFile) {
  const SampleRun run(0);
  using report::UncertaintyUse;
  const report::ReportInput fromDose =
      report::ReadReportInput(run / "sample60.dose", UncertaintyUse::kWhenItMatches);
  const report::ReportInput fromH5 =
      report::ReadReportInput(run / "sample60.h5", UncertaintyUse::kWhenItMatches);
  EXPECT_EQ(fromH5.data.header.spectrumName, fromDose.data.header.spectrumName);
  EXPECT_EQ(fromH5.data.header.phantomDiameter, fromDose.data.header.phantomDiameter);
  EXPECT_EQ(fromH5.uncertainty.state, report::UncertaintyStatus::State::kUsed);
  // Checked before the dereferences that follow; a missing info would otherwise crash the test
  // instead of failing it.
  ASSERT_TRUE(fromH5.uncertainty.info && fromDose.uncertainty.info);
  EXPECT_EQ(fromH5.uncertainty.info->material, fromDose.uncertainty.info->material);
  EXPECT_EQ(fromH5.uncertainty.info->histories, fromDose.uncertainty.info->histories);
  EXPECT_NEAR(fromH5.data.referenceSigmaPercent, fromDose.data.referenceSigmaPercent,
              5.001e-4 * fromDose.data.referenceSigmaPercent);
  ASSERT_TRUE(fromH5.data.sigmaPercent && fromDose.data.sigmaPercent);
  const DoseGrid& grid = fromDose.data.dose.Grid();
  for (int component = 0; component < 3; ++component) {
    for (int slice = 1; slice <= grid.SliceCount(); ++slice) {
      for (int ring = 1; ring <= grid.Rings(); ++ring) {
        ASSERT_EQ(FortranE(fromH5.data.dose.At(component, slice, ring), 11, 4),
                  FortranE(fromDose.data.dose.At(component, slice, ring), 11, 4));
        // No cell is skipped. This run has cells without a dose, whose sigma in the HDF5 file is
        // NaN, and a NaN on either side fails ASSERT_NEAR. Reading NAME.h5 for the report must
        // therefore turn those into the number that NAME.unc leads to.
        const double percent = fromDose.data.sigmaPercent->At(component, slice, ring);
        ASSERT_NEAR(fromH5.data.sigmaPercent->At(component, slice, ring), percent,
                    5.001e-4 * percent);
      }
    }
  }
  // With kNever the sigmas are left out although they sit in the same file as the doses.
  const report::ReportInput without =
      report::ReadReportInput(run / "sample60.h5", UncertaintyUse::kNever);
  EXPECT_FALSE(without.data.sigmaPercent);
  EXPECT_EQ(without.uncertainty.state, report::UncertaintyStatus::State::kNotUsed);
}

// The merge of the two sums files is the reference, and merging the HDF5 files must reproduce it,
// first through MergeRunFiles and then through the command-line program. Seeds 0 and 1 give the
// runs different random numbers, without which the merge would be refused.
TEST(Hdf5Result, MergesHdf5ResultsAloneAsTheirResultFiles) {
  const SampleRun a(0);
  const SampleRun b(1);
  const ScratchDirectory out;
  MergeRunFiles({a / "sample60.sums", b / "sample60.sums"}, out / "bysums.dose");
  // The HDF5 results alone, away from their other files.
  const ScratchDirectory apart;
  // New names in a directory of their own leave no .sums or .unc file beside the copies, so the
  // merge has to work from the sums stored inside the HDF5 files.
  fs::copy_file(a / "sample60.h5", apart / "a.h5");
  fs::copy_file(b / "sample60.h5", apart / "b.h5");
  const MergedFiles merged = MergeRunFiles({apart / "a.h5", apart / "b.h5"}, out / "byh5.h5");
  EXPECT_EQ(merged.runs, 2u);

  // Whichever extension the output is given, .dose, .unc and .h5 files of the same stem are
  // written. Merging adds up the same sums either way, so the text files must match byte for byte
  // and the maps below without any tolerance.
  EXPECT_EQ(ReadFile(out / "byh5.dose"), ReadFile(out / "bysums.dose"));
  EXPECT_EQ(ReadFile(out / "byh5.unc"), ReadFile(out / "bysums.unc"));
  const Hdf5Result bySums = ReadHdf5Result(out / "bysums.h5", "bysums.h5");
  const Hdf5Result byH5 = ReadHdf5Result(out / "byh5.h5", "byh5.h5");
  ExpectSameMaps(byH5.dose, bySums.dose, "dose");
  ExpectSameMaps(byH5.sigma, bySums.sigma, "sigma");
  EXPECT_EQ(byH5.sums.words, bySums.sums.words);
  EXPECT_EQ(byH5.seeds, (std::vector<std::uint64_t>{0, 1}));
  // kelvane-merge itself, named NAME.h5 for its output.
  const testing::ProgramRun program = testing::RunProgram(
      testing::BuiltProgram("tools/merge/kelvane-merge"),
      {"-o", (out / "cli.h5").string(), (apart / "a.h5").string(), (apart / "b.h5").string()},
      out.path());
  EXPECT_EQ(program.exitStatus, 0) << program.output;
  EXPECT_EQ(ReadFile(out / "cli.dose"), ReadFile(out / "bysums.dose"));

  // Runs that cannot be merged are refused as their sums files are, and nothing is written.
  const struct {
    // Each case alters run b and pairs it with the unaltered run a. The focus case edits only
    // `jokenText` and leaves `conditions` alone, so its refusal follows from the stored text; the
    // replacement has the same 5 characters, which keeps the columns of that text in place.
    const char* name;
    std::function<void(Hdf5Result&)> change;  // of run b's HDF5 result, written back
    const char* expected;                     // in the message
  } refused[] = {
      {"the same seed",
       [](Hdf5Result& r) {
         // Run a was made with seed 0, so claiming that seed for run b makes the two overlap. The
         // seed list and the stream text are changed together to tell the same story.
         r.seeds = {0};
         r.streams = "0 0 68719476736";
       },
       "drew on the same random numbers"},
      {"another grid",
       [](Hdf5Result& r) {
         // 100 rings of 0.2 cm reach the same 20 cm as 200 rings of 0.1 cm, and the slices are
         // equal, so the division into rings is the one difference. Both maps are replaced because
         // each carries the grid.
         const DoseGrid grid(100, 0.2, 40, 0.5, DoseGrid::Slices::kFoldedByAbsoluteZ);
         r.dose = DoseMap(grid);
         r.sigma = DoseMap(grid);
       },
       "were run on different tally grids (200 rings of 0.1 cm x 40 slices of 0.5 cm by |z|; 100 "
       "rings of 0.2 cm x 40 slices of 0.5 cm by |z|)"},
      {"another phantom", [](Hdf5Result& r) { r.phantom.length = 30.0; },
       "were run with different phantoms"},
      {"another focus",
       [](Hdf5Result& r) { r.jokenText.replace(r.jokenText.find("060.0"), 5, "070.0"); },
       "were run with different focus distances"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    // Read afresh for each case, so that one case's change does not carry over into the next.
    Hdf5Result other = ReadHdf5Result(b / "sample60.h5", "b");
    c.change(other);
    WriteFile(apart / "other.h5", FormatHdf5Result(other));
    try {
      // The name refused.h5 stands for a whole set of outputs, which is why refused.dose is looked
      // for as well. A file left behind by one case would also fail the cases after it.
      MergeRunFiles({apart / "a.h5", apart / "other.h5"}, out / "refused.h5");
      ADD_FAILURE() << "merged";
    } catch (const RunError& error) {
      EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos) << error.what();
    }
    EXPECT_FALSE(fs::exists(out / "refused.h5"));
    EXPECT_FALSE(fs::exists(out / "refused.dose"));
  }
}

// ---------------------------------------------------------------------------------------------
// The documented h5py read, run on a file Halvrun1 wrote.

// The first ```python block of docs/hdf5-result.md.
std::string DocumentedSnippet() {
  // The opening fence with its line end is 10 characters, so the code starts at start + 10. If the
  // fence is not found, start + 10 wraps round to a small number and the second search is
  // harmless; the check after it returns an empty string, which the test reports as a failure.
  const std::string doc = ReadFile(fs::path(KELVANE_SOURCE_DIR) / "docs/hdf5-result.md");
  const std::size_t start = doc.find("```python\n");
  const std::size_t end = doc.find("```", start + 10);
  if (start == std::string::npos || end == std::string::npos) return "";
  return doc.substr(start + 10, end - start - 10);
}

TEST(Hdf5Result, TheDocumentedH5pyReadGivesTheResultFilesDoses) {
  const std::string snippet = DocumentedSnippet();
  ASSERT_FALSE(snippet.empty()) << "docs/hdf5-result.md has no ```python block";
  fs::path python;
  // Finding an interpreter is not enough: it is kept only if it can import h5py, and the first
  // that can is used.
  for (const char* candidate : {"/usr/bin/python3", "/usr/local/bin/python3"}) {
    if (fs::exists(candidate) &&
        testing::RunProgram(candidate, {"-c", "import h5py"}, fs::temp_directory_path())
                .exitStatus == 0) {
      python = candidate;
      break;
    }
  }
  // Skips rather than fails where h5py is not installed, and does so before the simulation is run.
  // A missing snippet has already failed by then, with or without Python.
  if (python.empty()) GTEST_SKIP() << "no python3 with h5py (Debian: python3-h5py)";

  const SampleRun run(0);
  fs::copy_file(run / "sample60.h5", run / "run.h5");
  // The snippet reads run.h5 into `primary`, `scattered` and `total`; every value is printed
  // with all its digits, slice by slice.
  const std::string script =
      snippet +
      "for name, values in ((\"primary\", primary), (\"scattered\", scattered), (\"total\", "
      "total)):\n"
      "    print(name, *values.shape)\n"
      "    print(\" \".join(repr(float(v)) for v in values.ravel()))\n";
  // The script runs in the run's own directory, where the snippet finds run.h5 by its bare name.
  // Python's repr of a float reads back to the same double, and ravel goes through the array row
  // by row, so the values arrive in the order of the slice and ring loops below.
  const testing::ProgramRun read = testing::RunProgram(python, {"-c", script}, run / ".");
  ASSERT_EQ(read.exitStatus, 0) << read.output;

  const std::vector<std::string> dose = testing::LinesWithoutCr(ReadFile(run / "sample60.dose"));
  // The default grid, taken from the code and not from the file, gives the expected shape; the
  // shape Python prints is checked against it before any value is read.
  const DoseGrid grid;
  std::istringstream printed(read.output);
  for (int column = 0; column < 3; ++column) {
    const char* names[] = {"primary", "scattered", "total"};
    std::string name;
    int slices = 0;
    int rings = 0;
    // Extraction skips blanks and line ends, so the output is read as one sequence of words. Each
    // component must use up exactly slices times rings numbers; one too many or too few and the
    // next name would not match.
    printed >> name >> slices >> rings;
    ASSERT_EQ(name, names[column]);
    ASSERT_EQ(slices, grid.SliceCount());
    ASSERT_EQ(rings, grid.Rings());
    for (int slice = 1; slice <= slices; ++slice) {
      for (int ring = 1; ring <= rings; ++ring) {
        std::string text;
        printed >> text;
        double value = 0;
        ASSERT_TRUE(ParseCNumber(text, value)) << text;
        ASSERT_EQ(FortranE(value, 11, 4),
                  RowFields(dose, grid, slice, ring)[static_cast<std::size_t>(column)])
            << names[column] << ", slice " << slice << ", ring " << ring;
      }
    }
  }
}

}  // namespace
}  // namespace kelvane
