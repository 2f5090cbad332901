/*
 * Stores a whole run result as one HDF5 file, reads it back, and loads either kind of result file
 * into one common form. A single template walks the layout in both directions: the writer puts
 * each value into a file held in memory, the reader checks type and shape before taking it from
 * disk. Format and version come first, then the grid, since the shapes of the dose and sigma
 * tables follow from it. Library handles close themselves, and failures end in exceptions that say
 * what was expected or attempted.
 */
#include "formats/result/hdf5_result.h"

#include <hdf5.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>

#include "formats/text/errors.h"
#include "formats/text/number_format.h"

namespace kelvane {

namespace {

// ---------------------------------------------------------------------------------------------
// HDF5 handles, closed when they go out of scope.

class Handle {
 public:
  Handle() = default;
  // Takes over the id; close must be the function for that kind of id, such as H5Gclose for a
  // group. A negative id, HDF5's sign of failure, may be passed and is then found with valid().
  Handle(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  // The source is set to -1 so that its destructor does not close the id a second time.
  Handle(Handle&& other) noexcept : id_(other.id_), close_(other.close_) { other.id_ = -1; }
  Handle& operator=(Handle&& other) noexcept {
    // Swapping hands the old id to the source, whose destructor closes it; for a temporary that is
    // at the end of the statement.
    std::swap(id_, other.id_);
    std::swap(close_, other.close_);
    return *this;
  }
  ~Handle() {
    if (id_ >= 0 && close_ != nullptr) close_(id_);
  }
  hid_t get() const { return id_; }
  bool valid() const { return id_ >= 0; }

 private:
  hid_t id_ = -1;
  herr_t (*close_)(hid_t) = nullptr;
};

// The HDF5 library prints its own error stack by default; the messages here say what was
// expected instead. The library's setting is put back when this ends.
class QuietHdf5 {
 public:
  QuietHdf5() {
    // The current handler has to be fetched before it is replaced, or there would be nothing to
    // put back.
    H5Eget_auto2(H5E_DEFAULT, &function_, &data_);
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  }
  QuietHdf5(const QuietHdf5&) = delete;
  QuietHdf5& operator=(const QuietHdf5&) = delete;
  ~QuietHdf5() { H5Eset_auto2(H5E_DEFAULT, function_, data_); }

 private:
  H5E_auto2_t function_ = nullptr;
  void* data_ = nullptr;
};

// A variable-length C string in UTF-8. The writer uses it both as the type in the file and as the
// type in memory, so no conversion takes place; ReadTexts changes its character set to the file's.
Handle StringType() {
  Handle type(H5Tcopy(H5T_C_S1), H5Tclose);
  H5Tset_size(type.get(), H5T_VARIABLE);
  H5Tset_cset(type.get(), H5T_CSET_UTF8);
  return type;
}

// For messages: no dimensions give "a single value", {40} gives "shape (40,)" and {40, 200} gives
// "shape (40, 200)".
std::string ShapeText(const std::vector<hsize_t>& shape) {
  if (shape.empty()) return "a single value";
  std::string text = "shape (";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(shape[i]);
  }
  return text + (shape.size() == 1 ? ",)" : ")");
}

// A dimension that the reader takes as it finds it (the edges, which give the grid), up to a
// length that keeps a damaged file from filling memory: the words of the largest grid's sums.
constexpr hsize_t kAnyLength = ~hsize_t{0};
// 268435456 elements, which is 2 GiB at 8 bytes each. RequireShape applies it to each dimension
// left open, before memory for the values is taken.
constexpr hsize_t kMaxAnyLength = hsize_t{1} << 28;

// The three dose components, as DoseMap numbers them and as the file names them.
struct Component {
  int index;
  const char* name;
};
// The order is the one in which the datasets are written; the reader finds each by its name, and
// index says where it goes in the DoseMap.
constexpr Component kComponents[] = {{1, "primary"}, {2, "scattered"}, {0, "total"}};

// The reader compares with these same words in GridFromFile and near the end of WalkLayout, so a
// change here has to be made there too.
const char* LayoutName(DoseGrid::Slices layout) {
  return layout == DoseGrid::Slices::kFoldedByAbsoluteZ ? "folded" : "both-halves";
}

// ---------------------------------------------------------------------------------------------
// The writing side of the layout.

class Writer {
 public:
  // WalkLayout chooses its branches by this constant at compile time, so the reading code is not
  // instantiated for a writer, whose result is const.
  static constexpr bool kReading = false;

  Writer() {
    Handle access(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
    // In memory only: the bytes are taken out with H5Fget_file_image and written as one file of
    // the result's set.
    Check(H5Pset_fapl_core(access.get(), 1 << 20, 0), "set up a file in memory");
    Handle creation(H5Pcreate(H5P_FILE_CREATE), H5Pclose);
    // HDF5 can keep times with its objects. Without this setting, and the same one for groups and
    // datasets below, writing one result twice could give different bytes and so different hashes.
    Check(H5Pset_obj_track_times(creation.get(), 0), "leave out time stamps");
    // The library wants a name, but the in-memory driver was set up without a backing store, so no
    // result.h5 appears on disk. The file keeps its own copy of both property lists, which close
    // when the constructor ends.
    file_ = Handle(H5Fcreate("result.h5", H5F_ACC_TRUNC, creation.get(), access.get()), H5Fclose);
    // Check takes a library status, so the validity of a handle is turned into 0 or -1, here and
    // below.
    Check(file_.valid() ? 0 : -1, "create the file");
    groupCreation_ = Handle(H5Pcreate(H5P_GROUP_CREATE), H5Pclose);
    Check(H5Pset_obj_track_times(groupCreation_.get(), 0), "leave out time stamps");
    datasetCreation_ = Handle(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
    Check(H5Pset_obj_track_times(datasetCreation_.get(), 0), "leave out time stamps");
  }

  std::string Bytes() {
    // Data still in the library's buffers would be absent from the image, so the flush has to come
    // first.
    Check(H5Fflush(file_.get(), H5F_SCOPE_GLOBAL), "flush the file");
    // With no buffer the call only returns the size; the second call fills a string of that size
    // and must report the same number.
    const ssize_t size = H5Fget_file_image(file_.get(), nullptr, 0);
    Check(size > 0 ? 0 : -1, "take the file's image");
    std::string bytes(static_cast<std::size_t>(size), '\0');
    Check(H5Fget_file_image(file_.get(), bytes.data(), bytes.size()) == size ? 0 : -1,
          "take the file's image");
    return bytes;
  }

  // The group is closed again at once, and each later write opens it by name. So it must be
  // created before anything is put into it; the root "/" is there from the start.
  void Group(const char* name) {
    Handle group(H5Gcreate2(file_.get(), name, H5P_DEFAULT, groupCreation_.get(), H5P_DEFAULT),
                 H5Gclose);
    Check(group.valid() ? 0 : -1, std::string("create the group ") + name);
  }

  void Text(const char* group, const char* name, const std::string& value) {
    const Handle type = StringType();
    const char* text = value.c_str();
    // HDF5 takes variable-length strings as an array of char pointers, so the address of the
    // pointer is passed, not the text. The text ends at its first zero byte.
    WriteAttribute(group, name, type.get(), type.get(), {}, &text);
  }
  void Texts(const char* group, const char* name, const std::vector<std::string>& values) {
    const Handle type = StringType();
    // These pointers borrow from values, which outlives the write.
    std::vector<const char*> texts;
    for (const std::string& value : values) texts.push_back(value.c_str());
    WriteAttribute(group, name, type.get(), type.get(), {values.size()}, texts.data());
  }
  void Integer(const char* group, const char* name, const std::int64_t& value) {
    // Stored as little-endian 64-bit whatever the machine; the library converts from the native
    // type.
    WriteAttribute(group, name, H5T_STD_I64LE, H5T_NATIVE_INT64, {}, &value);
  }
  void Real(const char* group, const char* name, const double& value) {
    WriteAttribute(group, name, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, {}, &value);
  }
  // The unnamed parameter keeps the signature equal to the reader's, which uses it in a message,
  // so that WalkLayout can call either.
  void Words(const char* group, const char* name, const std::vector<std::uint64_t>& values,
             const char* /*what*/) {
    WriteDataset(group, name, H5T_STD_U64LE, H5T_NATIVE_UINT64, {values.size()}, values.data());
  }
  // The library reads as many numbers as the product of shape, last dimension fastest, so values
  // must hold exactly that many.
  void Reals(const char* group, const char* name, const std::vector<double>& values,
             const std::vector<hsize_t>& shape) {
    WriteDataset(group, name, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, shape, values.data());
  }
  void Integers(const char* group, const char* name, const std::vector<std::int64_t>& values,
                const std::vector<hsize_t>& shape) {
    WriteAttribute(group, name, H5T_STD_I64LE, H5T_NATIVE_INT64, shape, values.data());
  }

 private:
  // HDF5 functions report failure by a negative status; what completes the phrase "cannot ...".
  static void Check(herr_t status, const std::string& what) {
    if (status < 0) throw RunError("the HDF5 result: cannot " + what + " (HDF5 library error)");
  }

  Handle Open(const char* group) const {
    Handle opened(H5Gopen2(file_.get(), group, H5P_DEFAULT), H5Gclose);
    Check(opened.valid() ? 0 : -1, std::string("open the group ") + group);
    return opened;
  }

  // No dimensions mean one scalar value, not an empty list. A null maximum makes the size fixed at
  // the given dimensions.
  static Handle Space(const std::vector<hsize_t>& shape) {
    if (shape.empty()) return Handle(H5Screate(H5S_SCALAR), H5Sclose);
    return Handle(H5Screate_simple(static_cast<int>(shape.size()), shape.data(), nullptr),
                  H5Sclose);
  }

  // Creating fails when the group already has an attribute of this name, so each name is written
  // once. A failed data space needs no test of its own, since the creation then fails as well. The
  // handles close in reverse order on return.
  void WriteAttribute(const char* group, const char* name, hid_t fileType, hid_t memoryType,
                      const std::vector<hsize_t>& shape, const void* data) {
    const Handle parent = Open(group);
    const Handle space = Space(shape);
    const Handle attribute(
        H5Acreate2(parent.get(), name, fileType, space.get(), H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
    Check(attribute.valid() ? 0 : -1, std::string("create the attribute ") + name);
    Check(H5Awrite(attribute.get(), memoryType, data), std::string("write the attribute ") + name);
  }

  void WriteDataset(const char* group, const char* name, hid_t fileType, hid_t memoryType,
                    const std::vector<hsize_t>& shape, const void* data) {
    const Handle parent = Open(group);
    const Handle space = Space(shape);
    const Handle dataset(H5Dcreate2(parent.get(), name, fileType, space.get(), H5P_DEFAULT,
                                    datasetCreation_.get(), H5P_DEFAULT),
                         H5Dclose);
    Check(dataset.valid() ? 0 : -1, std::string("create the dataset ") + name);
    // H5S_ALL for both spaces writes the whole dataset from one contiguous block.
    Check(H5Dwrite(dataset.get(), memoryType, H5S_ALL, H5S_ALL, H5P_DEFAULT, data),
          std::string("write the dataset ") + name);
  }

  Handle file_;
  Handle groupCreation_;
  Handle datasetCreation_;
};

// ---------------------------------------------------------------------------------------------
// The reading side of the layout.

class Reader {
 public:
  static constexpr bool kReading = true;

  Reader(const std::filesystem::path& path, std::string label) : label_(std::move(label)) {
    std::error_code error;
    // The kind of the file is settled before anything opens it, because opening a FIFO can wait
    // for a writer that never comes.
    const auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status)) {
      throw InputError(label_, 0, "cannot open the file: it does not exist");
    }
    if (!std::filesystem::is_regular_file(status)) {
      throw InputError(
          label_, 0,
          "expected a regular file (an HDF5 result), found " +
              std::string(std::filesystem::is_directory(status) ? "a directory"
                                                                : "a device, FIFO or socket"));
    }
    // The signature is tested apart from the opening so that the messages differ: without it the
    // file is of another kind, with it a failed opening points to damage.
    if (!IsHdf5File(path)) {
      throw InputError(label_, 0, "expected an HDF5 file (" + Expected() + "), found another kind");
    }
    file_ = Handle(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
    if (!file_.valid()) {
      throw InputError(label_, 0, "cannot open the HDF5 file (" + Expected() + "): damaged?");
    }
  }

  static std::string Expected() {
    return "format \"" + std::string(kHdf5ResultFormat) + "\", version " +
           std::to_string(kHdf5ResultVersion);
  }

  // The format and the version, before anything else is read.
  void RequireFormat() {
    const std::string where = "expected an HDF5 result (" + Expected() + ")";
    std::string format;
    // Asked first so that an HDF5 file from some other program gets the message about the expected
    // format, not the plain one about a missing attribute.
    if (!HasAttribute("/", "format")) {
      throw InputError(label_, 0, where + ", found no attribute \"format\"");
    }
    Text("/", "format", format);
    if (format != kHdf5ResultFormat) {
      throw InputError(label_, 0, where + ", found format \"" + EscapedText(format) + "\"");
    }
    std::int64_t version = 0;
    Integer("/", "version", version);
    // Only the exact version is read; an older one is refused as well, without the remark about a
    // later program.
    if (version != kHdf5ResultVersion) {
      throw InputError(label_, 0,
                       where + ", found version " + std::to_string(version) +
                           (version > kHdf5ResultVersion ? " (written by a later Kelvane)" : ""));
    }
  }

  // The reader's counterpart of creating a group: it only proves that the group is there, and the
  // handle closes at once.
  void Group(const char* name) { Open(name); }

  void Text(const char* group, const char* name, std::string& value) {
    std::vector<std::string> values;
    // With single set, ReadTexts accepts a scalar only, and a scalar counts as one element, so
    // front() exists.
    ReadTexts(group, name, values, true);
    value = values.front();
  }
  void Texts(const char* group, const char* name, std::vector<std::string>& values) {
    ReadTexts(group, name, values, false);
  }
  void Integer(const char* group, const char* name, std::int64_t& value) {
    const Handle attribute = OpenAttribute(group, name);
    // Only the class is compared, so the library converts from the width and byte order found in
    // the file; a floating-point attribute is refused.
    RequireClass(attribute, H5T_INTEGER, group, name, "a 64-bit integer");
    // H5Aget_space returns a new id, which Shape takes over and closes.
    RequireShape(Shape(H5Aget_space(attribute.get())), {}, group, name);
    Read(H5Aread(attribute.get(), H5T_NATIVE_INT64, &value), group, name);
  }
  void Real(const char* group, const char* name, double& value) {
    const Handle attribute = OpenAttribute(group, name);
    RequireClass(attribute, H5T_FLOAT, group, name, "a float64 number");
    RequireShape(Shape(H5Aget_space(attribute.get())), {}, group, name);
    Read(H5Aread(attribute.get(), H5T_NATIVE_DOUBLE, &value), group, name);
  }
  void Integers(const char* group, const char* name, std::vector<std::int64_t>& values,
                const std::vector<hsize_t>& shape) {
    const Handle attribute = OpenAttribute(group, name);
    RequireClass(attribute, H5T_INTEGER, group, name, "integers");
    const std::vector<hsize_t> found = Shape(H5Aget_space(attribute.get()));
    // The shape is judged before the vector is sized from it, so an absurd length in a damaged
    // file is refused before any memory is taken.
    RequireShape(found, shape, group, name);
    values.assign(Count(found), 0);
    Read(H5Aread(attribute.get(), H5T_NATIVE_INT64, values.data()), group, name);
  }
  void Words(const char* group, const char* name, std::vector<std::uint64_t>& values,
             const char* what) {
    const Handle dataset = OpenDataset(group, name);
    const Handle type(H5Dget_type(dataset.get()), H5Tclose);
    // Stricter than the attributes: the exact sums must already be unsigned and 8 bytes wide, so
    // that no conversion of sign or width can alter them.
    if (H5Tget_class(type.get()) != H5T_INTEGER || H5Tget_sign(type.get()) != H5T_SGN_NONE ||
        H5Tget_size(type.get()) != 8) {
      throw InputError(label_, 0,
                       "expected " + Path(group, name) + " to hold " + what +
                           " (unsigned 64-bit integers), found another type");
    }
    const std::vector<hsize_t> found = Shape(H5Dget_space(dataset.get()));
    RequireShape(found, {kAnyLength}, group, name);
    values.assign(Count(found), 0);
    Read(H5Dread(dataset.get(), H5T_NATIVE_UINT64, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()),
         group, name);
  }
  void Reals(const char* group, const char* name, std::vector<double>& values,
             const std::vector<hsize_t>& shape) {
    const Handle dataset = OpenDataset(group, name);
    const Handle type(H5Dget_type(dataset.get()), H5Tclose);
    // A float32 dataset is refused here instead of being widened silently.
    if (H5Tget_class(type.get()) != H5T_FLOAT || H5Tget_size(type.get()) != 8) {
      throw InputError(label_, 0,
                       "expected " + Path(group, name) +
                           " to hold float64 numbers, found another "
                           "type");
    }
    const std::vector<hsize_t> found = Shape(H5Dget_space(dataset.get()));
    RequireShape(found, shape, group, name);
    values.assign(Count(found), 0.0);
    Read(H5Dread(dataset.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()),
         group, name);
  }

  // Lets WalkLayout and GridFromFile report values that are well formed but do not agree with each
  // other. Since it never returns, the code after a call may rely on the condition tested.
  [[noreturn]] void Refuse(const std::string& message) const {
    throw InputError(label_, 0, message);
  }

 private:
  // The root needs its own case to avoid a doubled slash: "/" and "format" give "/format", "grid"
  // and "layout" give "/grid/layout".
  static std::string Path(const char* group, const char* name) {
    return std::strcmp(group, "/") == 0 ? "/" + std::string(name)
                                        : "/" + std::string(group) + "/" + name;
  }

  bool HasAttribute(const char* group, const char* name) const {
    const Handle parent = Open(group);
    // The call returns a negative number on failure, which counts as absent here.
    return H5Aexists(parent.get(), name) > 0;
  }

  Handle Open(const char* group) const {
    // The root is exempt because no link leads to it. The link is looked up first so that a
    // missing group and an object of another kind under that name get different messages.
    if (std::strcmp(group, "/") != 0 && H5Lexists(file_.get(), group, H5P_DEFAULT) <= 0) {
      throw InputError(label_, 0, "expected the group /" + std::string(group) + ", found none");
    }
    Handle opened(H5Gopen2(file_.get(), group, H5P_DEFAULT), H5Gclose);
    if (!opened.valid()) {
      throw InputError(label_, 0, "expected /" + std::string(group) + " to be a group");
    }
    return opened;
  }

  Handle OpenAttribute(const char* group, const char* name) const {
    const Handle parent = Open(group);
    if (H5Aexists(parent.get(), name) <= 0) {
      throw InputError(label_, 0, "expected the attribute " + Path(group, name) + ", found none");
    }
    // A failed opening is not tested here: the callers ask for the type next, and an invalid id
    // has none of the classes they want, so they refuse it.
    return Handle(H5Aopen(parent.get(), name, H5P_DEFAULT), H5Aclose);
  }

  Handle OpenDataset(const char* group, const char* name) const {
    const Handle parent = Open(group);
    if (H5Lexists(parent.get(), name, H5P_DEFAULT) <= 0) {
      throw InputError(label_, 0, "expected the dataset " + Path(group, name) + ", found none");
    }
    // The name exists at this point, so a failure to open it means that it is something else, such
    // as a group.
    Handle dataset(H5Dopen2(parent.get(), name, H5P_DEFAULT), H5Dclose);
    if (!dataset.valid()) {
      throw InputError(label_, 0, "expected " + Path(group, name) + " to be a dataset");
    }
    return dataset;
  }

  void RequireClass(const Handle& attribute, H5T_class_t wanted, const char* group,
                    const char* name, const char* what) const {
    const Handle type(H5Aget_type(attribute.get()), H5Tclose);
    if (H5Tget_class(type.get()) != wanted) {
      throw InputError(label_, 0,
                       "expected " + Path(group, name) + " to be " + what + ", found another type");
    }
  }

  // Takes ownership of spaceId and closes it. A scalar has rank 0 and gives an empty list, the
  // same form that the wanted shapes use for a single value.
  static std::vector<hsize_t> Shape(hid_t spaceId) {
    const Handle space(spaceId, H5Sclose);
    const int rank = H5Sget_simple_extent_ndims(space.get());
    std::vector<hsize_t> shape(static_cast<std::size_t>(std::max(rank, 0)));
    if (rank > 0) H5Sget_simple_extent_dims(space.get(), shape.data(), nullptr);
    return shape;
  }

  static std::size_t Count(const std::vector<hsize_t>& shape) {
    // Starting from 1 makes a scalar count as one element; {40, 200} gives 8000.
    std::size_t count = 1;
    for (const hsize_t n : shape) count *= static_cast<std::size_t>(n);
    return count;
  }

  void RequireShape(const std::vector<hsize_t>& found, const std::vector<hsize_t>& wanted,
                    const char* group, const char* name) const {
    // The ranks are compared first, which keeps wanted[i] in range. With {kAnyLength, 2} wanted,
    // (121, 2) fits, while (121, 3) and (0, 2) do not.
    bool fits = found.size() == wanted.size();
    for (std::size_t i = 0; fits && i < found.size(); ++i) {
      fits = wanted[i] == kAnyLength ? found[i] > 0 && found[i] <= kMaxAnyLength
                                     : found[i] == wanted[i];
    }
    if (!fits) {
      std::string expected = ShapeText(wanted);
      // Printed as it stands, the open dimension would read 18446744073709551615, so the permitted
      // range is given instead.
      if (std::find(wanted.begin(), wanted.end(), kAnyLength) != wanted.end()) {
        expected = std::to_string(wanted.size()) + " dimension(s) of 1 to " +
                   std::to_string(kMaxAnyLength);
      }
      throw InputError(
          label_, 0,
          "expected " + Path(group, name) + " of " + expected + ", found " + ShapeText(found));
    }
  }

  void Read(herr_t status, const char* group, const char* name) const {
    if (status < 0) throw InputError(label_, 0, "cannot read " + Path(group, name) + ": damaged?");
  }

  void ReadTexts(const char* group, const char* name, std::vector<std::string>& values,
                 bool single) const {
    const Handle attribute = OpenAttribute(group, name);
    const Handle type(H5Aget_type(attribute.get()), H5Tclose);
    if (H5Tget_class(type.get()) != H5T_STRING || H5Tis_variable_str(type.get()) <= 0) {
      throw InputError(label_, 0,
                       "expected " + Path(group, name) + " to be text (a variable-length string)" +
                           ", found another type");
    }
    // Kept open for the reclaim at the end; Shape closes the id that it is given, so it gets one
    // of its own.
    const Handle space(H5Aget_space(attribute.get()), H5Sclose);
    const std::vector<hsize_t> shape = Shape(H5Aget_space(attribute.get()));
    if (single) {
      RequireShape(shape, {}, group, name);
    } else if (shape.size() != 1) {
      // For a list only the rank matters here. This call is reached with a wrong rank, so it
      // throws every time and serves for its message.
      RequireShape(shape, {kAnyLength}, group, name);
    }
    // The library allocates each string and stores its pointer here; entries it leaves null are
    // read as empty texts.
    std::vector<char*> texts(Count(shape), nullptr);
    // Read in the file's own character set: ASCII and UTF-8 texts do not convert into each other.
    const Handle memory = StringType();
    H5Tset_cset(memory.get(), H5Tget_cset(type.get()));
    Read(H5Aread(attribute.get(), memory.get(), texts.data()), group, name);
    values.clear();
    for (char* text : texts) values.emplace_back(text != nullptr ? text : "");
    // Frees the strings that the library allocated, so it has to come after they have been copied
    // into values.
    H5Dvlen_reclaim(memory.get(), space.get(), H5P_DEFAULT, texts.data());
  }

  std::string label_;
  Handle file_;
};

// ---------------------------------------------------------------------------------------------
// The layout, walked by the writer (which puts every value) and the reader (which takes it).

template <class Io>
using Target = std::conditional_t<Io::kReading, Hdf5Result, const Hdf5Result>;

// Fills slices and rings from 1 up; the map's slice 0 and ring 0 keep their zeros. The values run
// slice by slice: with 200 rings, slice 1 ring 1 is element 0 and slice 2 ring 1 is element 200.
void PlaceRows(DoseMap& map, int component, const std::vector<double>& values) {
  const DoseGrid& grid = map.Grid();
  for (int slice = 1; slice <= grid.SliceCount(); ++slice) {
    for (int ring = 1; ring <= grid.Rings(); ++ring) {
      map.At(component, slice, ring) = values[grid.Index(slice, ring)];
    }
  }
}

// The inverse of PlaceRows: leaves out the map's unused slice 0 and ring 0, so 40 slices of 200
// rings give 8000 numbers.
std::vector<double> Rows(const DoseMap& map, int component) {
  const DoseGrid& grid = map.Grid();
  std::vector<double> values(grid.Cells());
  for (int slice = 1; slice <= grid.SliceCount(); ++slice) {
    for (int ring = 1; ring <= grid.Rings(); ++ring) {
      values[grid.Index(slice, ring)] = map.At(component, slice, ring);
    }
  }
  return values;
}

// The grid that a file's widths, layout and edges describe; the edges must be the grid's own,
// exactly.
DoseGrid GridFromFile(const Reader& reader, double ringWidth, double sliceWidth,
                      const std::vector<double>& ringEdges, const std::vector<double>& sliceEdges,
                      const std::string& layout) {
  // Tested first because the choice below treats every word other than "folded" as both halves.
  if (layout != "folded" && layout != "both-halves") {
    reader.Refuse("expected /grid/layout \"folded\" or \"both-halves\", found \"" +
                  EscapedText(layout) + "\"");
  }
  const auto slices =
      layout == "folded" ? DoseGrid::Slices::kFoldedByAbsoluteZ : DoseGrid::Slices::kBothHalves;
  DoseGrid grid;
  try {
    // There is one more edge than cells: 201 ring edges give 200 rings. The reader has refused
    // empty edge lists, so the subtraction cannot wrap, and a single edge gives 0 rings, which the
    // constructor rejects. The limit of 2^30 keeps the cast to int in range.
    grid =
        DoseGrid(static_cast<int>(std::min<std::size_t>(ringEdges.size() - 1, 1u << 30)), ringWidth,
                 static_cast<int>(std::min<std::size_t>(sliceEdges.size() - 1, 1u << 30)),
                 sliceWidth, slices);
  } catch (const std::invalid_argument& error) {
    reader.Refuse(std::string("expected a tally grid in /grid: ") + error.what());
  }
  for (int i = 0; i <= grid.Rings(); ++i) {
    // Exact comparison works because the writer stored the results of this same function, and the
    // width was stored in full double precision. With a width of 0.1, edge 3 is
    // 0.30000000000000004; an edge of 0.3 is refused, and 17 digits in the message make the
    // difference visible.
    if (ringEdges[static_cast<std::size_t>(i)] != grid.RingEdge(i)) {
      reader.Refuse("expected /grid/ring_edges_cm[" + std::to_string(i) + "] to be " +
                    CGeneral(grid.RingEdge(i), 17) + " (rings of " + CGeneral(ringWidth, 17) +
                    " cm from the axis), found " +
                    CGeneral(ringEdges[static_cast<std::size_t>(i)], 17));
    }
  }
  for (int j = 0; j <= grid.SliceCount(); ++j) {
    // Folded slices start at 0; with both halves, 80 slices of 0.5 cm start at -20 and end at +20.
    if (sliceEdges[static_cast<std::size_t>(j)] != grid.SliceEdge(j)) {
      reader.Refuse("expected /grid/slice_edges_cm[" + std::to_string(j) + "] to be " +
                    CGeneral(grid.SliceEdge(j), 17) + " (slices of " + CGeneral(sliceWidth, 17) +
                    " cm " + (grid.Folded() ? "by |z|" : "from -L/2") + "), found " +
                    CGeneral(sliceEdges[static_cast<std::size_t>(j)], 17));
    }
  }
  return grid;
}

// Removes the blanks that fill up the fixed-width name fields; on reading, WalkLayout passes the
// names through FortranA with the field's width again.
std::string Trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

template <class Io>
void WalkLayout(Io& io, Target<Io>& r) {
  // Each value follows one pattern: a local variable is filled from r, goes through io, and in the
  // reading case is checked and put back into r. The writer leaves the local as it was and the
  // reader overwrites it. A value added here is required in every file from then on, since the
  // reader refuses a missing item, so files written earlier need a thought about the version.
  constexpr bool kReading = Io::kReading;
  io.Text("/", "engine_version", r.engineVersion);
  io.Text("/", "material", r.material);
  {
    // The pairs are split into two parallel lists, because an attribute holds elements of one
    // type; equal positions belong together.
    std::vector<std::string> files;
    std::vector<std::string> hashes;
    for (const auto& [file, hash] : r.dataHashes) {
      files.push_back(file);
      hashes.push_back(hash);
    }
    io.Texts("/", "data_files", files);
    io.Texts("/", "data_fnv1a64", hashes);
    if constexpr (kReading) {
      // The loop below indexes both lists by the length of the first, so the lengths must agree
      // before it.
      if (files.size() != hashes.size()) {
        io.Refuse("expected as many /data_fnv1a64 as /data_files, found " +
                  std::to_string(hashes.size()) + " and " + std::to_string(files.size()));
      }
      r.dataHashes.clear();
      for (std::size_t i = 0; i < files.size(); ++i) r.dataHashes.emplace_back(files[i], hashes[i]);
    }
  }
  {
    std::vector<std::int64_t> seeds(r.seeds.begin(), r.seeds.end());
    // The writer gives the true length; the reader does not know it yet and accepts any from 1 to
    // kMaxAnyLength. The same device serves the edges and the bowtie rows.
    io.Integers("/", "seeds", seeds, {kReading ? kAnyLength : seeds.size()});
    if constexpr (kReading) {
      r.seeds.clear();
      for (const std::int64_t seed : seeds) {
        // Seeds travel as signed integers. Without this test, -1 would turn into
        // 18446744073709551615 in the cast.
        if (seed < 0) io.Refuse("expected /seeds of 0 or more, found " + std::to_string(seed));
        r.seeds.push_back(static_cast<std::uint64_t>(seed));
      }
    }
  }
  io.Text("/", "streams", r.streams);
  io.Integer("/", "histories", r.histories);
  io.Text("/", "run_date", r.runDate);

  // The grid first: the shapes of everything after it follow from it.
  io.Group("grid");
  {
    std::vector<double> ringEdges;
    std::vector<double> sliceEdges;
    std::string layout;
    // When reading, these come from the default grid and are only placeholders until the two Real
    // calls below replace them.
    double ringWidth = r.dose.Grid().RingWidth();
    double sliceWidth = r.dose.Grid().SliceWidth();
    if constexpr (!kReading) {
      const DoseGrid& grid = r.dose.Grid();
      for (int i = 0; i <= grid.Rings(); ++i) ringEdges.push_back(grid.RingEdge(i));
      for (int j = 0; j <= grid.SliceCount(); ++j) sliceEdges.push_back(grid.SliceEdge(j));
      layout = LayoutName(grid.SliceLayout());
    }
    io.Reals("grid", "ring_edges_cm", ringEdges, {kReading ? kAnyLength : ringEdges.size()});
    io.Reals("grid", "slice_edges_cm", sliceEdges, {kReading ? kAnyLength : sliceEdges.size()});
    io.Text("grid", "layout", layout);
    io.Real("grid", "ring_width_cm", ringWidth);
    io.Real("grid", "slice_width_cm", sliceWidth);
    if constexpr (kReading) {
      const DoseGrid grid = GridFromFile(io, ringWidth, sliceWidth, ringEdges, sliceEdges, layout);
      // Both maps are rebuilt on the file's grid, filled with zeros, before any cell is placed:
      // PlaceRows takes its loop limits from the map itself.
      r.dose = DoseMap(grid);
      r.sigma = DoseMap(grid);
    }
  }
  const DoseGrid& grid = r.dose.Grid();
  // Slices first, rings second, which matches the cell order of DoseGrid::Index; the default grid
  // gives (40, 200).
  const std::vector<hsize_t> cells = {static_cast<hsize_t>(grid.SliceCount()),
                                      static_cast<hsize_t>(grid.Rings())};
  {
    std::vector<double> volumes;
    for (int ring = 1; ring <= grid.Rings(); ++ring) volumes.push_back(grid.RingVolume(ring));
    // The reader overwrites volumes with the file's numbers, so the computed ones are kept for the
    // comparison. It can be exact, because a float widened to double keeps its value.
    const std::vector<double> own = volumes;
    io.Reals("grid", "ring_volumes_cm3", volumes, {static_cast<hsize_t>(grid.Rings())});
    if constexpr (kReading) {
      if (volumes != own) io.Refuse("expected /grid/ring_volumes_cm3 to be the grid's volumes");
    }
  }

  io.Group("dose");
  io.Group("sigma");
  // Both groups have the same three datasets of the same shape. The pointers are to const maps
  // when writing, and PlaceRows is compiled only when reading.
  for (const auto& [group, map] : {std::pair{"dose", &r.dose}, std::pair{"sigma", &r.sigma}}) {
    for (const Component& component : kComponents) {
      std::vector<double> values;
      if constexpr (!kReading) values = Rows(*map, component.index);
      io.Reals(group, component.name, values, cells);
      if constexpr (kReading) PlaceRows(*map, component.index, values);
    }
  }
  io.Real("sigma", "reference_sigma_percent", r.referenceSigmaPercent);

  io.Group("sums");
  {
    auto& sums = r.sums;
    io.Words("sums", "words", sums.words, "the exact sums");
    // The flag is stored as a word, and the reader accepts just these two, so that a damaged text
    // cannot pass for "counted".
    std::string reference = sums.referenceComputed ? "computed" : "counted";
    io.Text("sums", "reference", reference);
    if constexpr (kReading) {
      if (reference != "computed" && reference != "counted") {
        io.Refuse("expected /sums/reference \"counted\" or \"computed\", found \"" +
                  EscapedText(reference) + "\"");
      }
      sums.referenceComputed = reference == "computed";
    }
    io.Real("sums", "computed_reference", sums.computedReference);
    io.Real("sums", "requested_histories", sums.requestedHistories);
    // Copied into 64-bit integers because that is the one integer type that io handles; the shape
    // {4} makes the indexing after the reading valid.
    std::vector<std::int64_t> band(sums.band.begin(), sums.band.end());
    io.Integers("sums", "band", band, {4});
    if constexpr (kReading) {
      for (std::size_t i = 0; i < 4; ++i) sums.band[i] = static_cast<std::int32_t>(band[i]);
    }
    io.Text("sums", "stop", sums.stop);
    io.Text("sums", "target", sums.target);
  }

  io.Group("conditions");
  {
    auto& c = r.conditions;
    auto& p = r.phantom;
    io.Text("conditions", "joken_dat", r.jokenText);
    io.Text("conditions", "phantom_json", r.phantomJson);
    std::string spectrumFile = Trimmed(c.spectrumFile);
    std::string resultFile = Trimmed(c.resultFile);
    io.Text("conditions", "spectrum_file", spectrumFile);
    io.Text("conditions", "result_file", resultFile);
    // These pass through double variables because Real handles only double; the reading branch
    // takes them back through narrow.
    double focus = c.focusToCentre;
    double widthRotation = c.beamWidthRotation;
    double widthAxial = c.beamWidthAxial;
    double diameter = c.phantomDiameter;
    double historyCount = c.historyCount;
    io.Real("conditions", "focus_to_centre_cm", focus);
    io.Real("conditions", "beam_width_rotation_cm", widthRotation);
    io.Real("conditions", "beam_width_axial_cm", widthAxial);
    io.Real("conditions", "phantom_diameter_cm", diameter);
    io.Real("conditions", "history_count", historyCount);
    io.Real("conditions", "phantom_length_cm", p.length);
    io.Text("conditions", "material_file", p.materialFile);
    io.Text("conditions", "preset", p.preset);
    io.Real("conditions", "ring_width_cm", p.ringWidth);
    io.Real("conditions", "slice_width_cm", p.sliceWidth);
    std::string slices = LayoutName(p.slices);
    io.Text("conditions", "slices", slices);

    // The bowtie profile's rows 0..N (off-axis position, filter path), and the fluence of the
    // 300 energy bins of 0.5 keV.
    std::vector<double> bowtie;
    // Row k of the file is element k + 1 of the profile; element 0 is not stored. A last index of
    // 120 gives 121 rows, so 242 numbers in the shape (121, 2).
    for (int row = 1; row <= c.bowtieLastIndex + 1; ++row) {
      bowtie.push_back(c.bowtieProfile[static_cast<std::size_t>(row)].offAxisPosition);
      bowtie.push_back(c.bowtieProfile[static_cast<std::size_t>(row)].filterPath);
    }
    io.Reals("conditions", "bowtie", bowtie, {kReading ? kAnyLength : bowtie.size() / 2, 2});
    // Bins are counted from 1 in memory, so element 0 is left out and bin 1 becomes the first
    // number in the file.
    std::vector<double> spectrum(c.spectrum.begin() + 1, c.spectrum.end());
    io.Reals("conditions", "spectrum", spectrum, {static_cast<hsize_t>(kEnergyBins)});
    if constexpr (kReading) {
      const auto narrow = [&](double value, const char* name) {
        // Accepts a double only if it survives the way to float and back: 0.5 does, while 0.1
        // comes back as 0.10000000149011612 and is refused, as is a NaN. So reading never rounds a
        // condition silently.
        if (static_cast<double>(static_cast<float>(value)) != value) {
          io.Refuse("expected /conditions/" + std::string(name) +
                    " to be a single-precision value, found " + CGeneral(value, 17));
        }
        return static_cast<float>(value);
      };
      c.spectrumFile = FortranA(spectrumFile, static_cast<int>(kNameFieldBytes));
      c.resultFile = FortranA(resultFile, static_cast<int>(kNameFieldBytes));
      c.focusToCentre = narrow(focus, "focus_to_centre_cm");
      c.beamWidthRotation = narrow(widthRotation, "beam_width_rotation_cm");
      c.beamWidthAxial = narrow(widthAxial, "beam_width_axial_cm");
      c.phantomDiameter = narrow(diameter, "phantom_diameter_cm");
      c.historyCount = narrow(historyCount, "history_count");
      const std::size_t rows = bowtie.size() / 2;
      // Must come before the loop that fills the profile: it limits the highest element written to
      // kMaxBowtieLastIndex + 1.
      if (rows < 1 || rows > static_cast<std::size_t>(kMaxBowtieLastIndex) + 1) {
        io.Refuse("expected /conditions/bowtie of 1 to " + std::to_string(kMaxBowtieLastIndex + 1) +
                  " rows, found " + std::to_string(rows));
      }
      // The inverse of the count above: 121 rows give a last index of 120.
      c.bowtieLastIndex = static_cast<std::int32_t>(rows) - 1;
      for (std::size_t row = 0; row < rows; ++row) {
        c.bowtieProfile[row + 1].offAxisPosition = narrow(bowtie[2 * row], "bowtie");
        c.bowtieProfile[row + 1].filterPath = narrow(bowtie[2 * row + 1], "bowtie");
      }
      for (int bin = 1; bin <= kEnergyBins; ++bin) {
        // The numbers start at 0 in the vector and at 1 in memory; the shape check has made sure
        // that there are kEnergyBins of them.
        c.spectrum[static_cast<std::size_t>(bin)] =
            narrow(spectrum[static_cast<std::size_t>(bin - 1)], "spectrum");
      }
      if (slices != "folded" && slices != "both-halves") {
        io.Refuse("expected /conditions/slices \"folded\" or \"both-halves\", found \"" +
                  EscapedText(slices) + "\"");
      }
      p.slices =
          slices == "folded" ? DoseGrid::Slices::kFoldedByAbsoluteZ : DoseGrid::Slices::kBothHalves;
    }
  }
}

}  // namespace

std::string DefaultPhantomJson() {
  return FormatPhantomConditions(PhantomConditions());
}

std::string FormatHdf5Result(const Hdf5Result& result) {
  // Declared before the writer, so it is destroyed after it and the library stays quiet while the
  // handles close. ReadHdf5Result keeps the same order.
  const QuietHdf5 quiet;
  Writer writer;
  std::string format(kHdf5ResultFormat);
  writer.Text("/", "format", format);
  // Format and version are written outside the shared walk because the reader has to judge them in
  // RequireFormat before it takes anything else.
  writer.Integer("/", "version", kHdf5ResultVersion);
  WalkLayout(writer, result);
  return writer.Bytes();
}

Hdf5Result ReadHdf5Result(const std::filesystem::path& path, const std::string& label) {
  const QuietHdf5 quiet;
  Reader reader(path, label);
  reader.RequireFormat();
  Hdf5Result result;
  // Every group and dataset is checked on the way, so a result is returned only when the whole
  // layout was read; otherwise InputError leaves this function.
  WalkLayout(reader, result);
  return result;
}

DoseMap SigmaPercentOf(const Hdf5Result& result) {
  const DoseGrid& grid = result.dose.Grid();
  DoseMap percent(grid);
  for (int component = 0; component < 3; ++component) {
    for (int slice = 1; slice <= grid.SliceCount(); ++slice) {
      for (int ring = 1; ring <= grid.Rings(); ++ring) {
        const double dose = result.dose.At(component, slice, ring);
        // The sigma is absolute, in the unit of the dose: 0.004 on a dose of 0.8 gives 100 x 0.004
        // / 0.8 = 0.5 per cent. A cell without dose gets 0, which avoids a division by zero.
        percent.At(component, slice, ring) =
            dose != 0.0 ? 100.0 * result.sigma.At(component, slice, ring) / dose : 0.0;
      }
    }
  }
  return percent;
}

bool IsHdf5File(const std::filesystem::path& path) {
  // The signature stands at offset 0 of a file written by this library (a user block would move
  // it to 512, 1024, ...; none is written).
  static constexpr char kSignature[8] = {'\x89', 'H', 'D', 'F', '\r', '\n', '\x1a', '\n'};
  std::error_code error;
  // A missing path, a directory or a FIFO gives false without being opened.
  if (!std::filesystem::is_regular_file(path, error)) return false;
  std::ifstream in(path, std::ios::binary);
  char head[8] = {};
  // A file shorter than eight bytes makes the read fail and so counts as another kind.
  return in.read(head, sizeof head) && std::memcmp(head, kSignature, sizeof head) == 0;
}

LoadedResult ReadResult(const std::filesystem::path& path, const std::string& label,
                        bool withUncertainty) {
  LoadedResult loaded;
  // The content decides which reader is used, not the extension, so a renamed file still loads.
  if (!IsHdf5File(path)) {
    std::unique_ptr<ResultFileContents> contents = ReadResultFile(path, label);
    loaded.hash = Fnv1a64Hex(contents->bytes);
    loaded.header = contents->header;
    loaded.dose = std::move(contents->grid);
    // The material, the history count and the phantom length of this format are taken from the
    // uncertainty file, so without it they keep their defaults.
    if (!withUncertainty) return loaded;
    // The result's own bytes are handed over for the matching. A mismatch does not stop the
    // loading: the dose is returned with the message in uncertaintyProblem and without sigmas.
    UncertaintyBeside beside = LoadUncertaintyBeside(path, contents->bytes);
    if (beside.state == UncertaintyBeside::State::kMismatch)
      loaded.uncertaintyProblem = beside.message;
    if (beside.state == UncertaintyBeside::State::kMatches) {
      loaded.sigmaPercent = std::move(beside.contents->sigmaPercent);
      loaded.material = beside.contents->info.material;
      loaded.histories = beside.contents->info.histories;
      loaded.phantomLength = beside.contents->info.phantomLength;
      // Moved last, because the three lines before it still read from info.
      loaded.uncertainty = std::move(beside.contents->info);
    }
    return loaded;
  }
  Hdf5Result result = ReadHdf5Result(path, label);
  {
    // The hash is of the file's raw bytes, as for the other format, so the file is read a second
    // time here, after its content has been accepted.
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    loaded.hash = Fnv1a64Hex(bytes);
  }
  const RunConditions& c = result.conditions;
  loaded.header.spectrumName = c.spectrumFile;
  loaded.header.focusToCentre = c.focusToCentre;
  loaded.header.beamWidthRotation = c.beamWidthRotation;
  loaded.header.beamWidthAxial = c.beamWidthAxial;
  loaded.header.phantomDiameter = c.phantomDiameter;
  loaded.header.historyCount = c.historyCount;
  loaded.material = result.material;
  loaded.jokenText = std::move(result.jokenText);
  loaded.phantomJson = std::move(result.phantomJson);
  loaded.phantomLength = result.phantom.length;
  loaded.histories = result.histories;
  if (withUncertainty) {
    // Has to run before result.dose is moved out at the end, since the percentages are relative to
    // it.
    loaded.sigmaPercent = SigmaPercentOf(result);
    UncertaintyInfo info;
    info.histories = result.histories;
    for (const std::uint64_t seed : result.seeds) {
      // Joined by single blanks: seeds 1 and 2 give "1 2".
      info.seeds += (info.seeds.empty() ? "" : " ") + std::to_string(seed);
    }
    info.streams = result.streams;
    info.method = std::string("history by history; air-kerma reference ") +
                  (result.sums.referenceComputed ? "computed" : "counted");
    info.referenceSigmaPercent = result.referenceSigmaPercent;
    info.stop = result.sums.stop;
    info.target = result.sums.target;
    info.material = result.material;
    // The sigmas are in the same file as the dose, so the hash is that of the file itself and no
    // match between two files is needed.
    info.doseHash = loaded.hash;
    info.dataHashes = result.dataHashes;
    loaded.uncertainty = std::move(info);
  }
  loaded.dose = std::move(result.dose);
  return loaded;
}

std::filesystem::path Hdf5PathFor(const std::filesystem::path& resultPath) {
  std::filesystem::path path = resultPath;
  return path.replace_extension(kHdf5ResultExtension);
}

}  // namespace kelvane
