// The CPython extension module: binds arguments, calls one core function, maps the outcome.
// Written against the stable ABI only, so one build imports in every CPython from 3.11 on.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/run_cli.hpp"
#include "convert/options.hpp"
#include "convert/pipeline.hpp"
#include "core/encoding.hpp"
#include "core/error.hpp"
#include "core/io.hpp"
#include "core/scan.hpp"
#include "load/loader.hpp"
#include "load/url.hpp"
#include "readers/options.hpp"

namespace morvel::python {

namespace {

using convert::Format;
using core::Error;
using core::ErrorKind;

// Owns one new reference and releases it when destroyed.
class Ref {
 public:
  Ref() = default;
  explicit Ref(PyObject* object) noexcept : object_(object) {}
  Ref(const Ref&) = delete;  // one owner per reference
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      Py_XDECREF(object_);
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  ~Ref() { Py_XDECREF(object_); }

  [[nodiscard]] PyObject* get() const noexcept { return object_; }
  [[nodiscard]] PyObject* release() noexcept { return std::exchange(object_, nullptr); }
  explicit operator bool() const noexcept { return object_ != nullptr; }

 private:
  PyObject* object_ = nullptr;
};

// The parameters after the first, which all four functions share: the six of old by position or
// by keyword, then the newer ones by keyword only.
constexpr const char* shared_names[] = {
    "table_name",  "create_table", "dialect",          "primary_key", "auto_id",
    "schema_from", "null_values",  "delimiter",        "tsv",         "comment",
    "skip_lines",  "no_header",    "allow_short_rows", "encoding",    "batch_size",
    "transaction", "copy",         "on_conflict",      "jobs"};
// The load functions' parameters after the first: the database's URL, the five of old but the
// dialect, which the URL gives, then by keyword the options but those that shape a script.
constexpr const char* load_names[] = {
    "url",         "table_name",  "create_table", "primary_key",      "auto_id",  "schema_from",
    "null_values", "delimiter",   "tsv",          "comment",          "skip_lines", "no_header",
    "allow_short_rows", "encoding", "on_conflict", "jobs"};
constexpr std::size_t parameter_count = 1 + std::size(shared_names);  // the most of any function
constexpr std::size_t positional_count = 6;

// The four conversion functions and the four load functions: their names, first parameter,
// input format, whether the first argument is a path or the data itself, and what follows it.
struct Entry {
  const char* function;
  const char* first;
  Format format;
  bool from_file;
  bool loads = false;  // the second parameter is a database's URL

  [[nodiscard]] std::size_t count() const noexcept {
    return 1 + (loads ? std::size(load_names) : std::size(shared_names));
  }
  [[nodiscard]] const char* name_of(std::size_t index) const noexcept {
    if (index == 0) return first;
    return loads ? load_names[index - 1] : shared_names[index - 1];
  }
};
constexpr Entry csv_text{"convert_csv_to_sql", "csv_data", Format::Csv, false};
constexpr Entry json_text{"convert_json_to_sql", "json_data", Format::Json, false};
constexpr Entry csv_file{"convert_csv_file_to_sql", "path", Format::Csv, true};
constexpr Entry json_file{"convert_json_file_to_sql", "path", Format::Json, true};
constexpr Entry csv_load{"load_csv", "csv_data", Format::Csv, false, true};
constexpr Entry json_load{"load_json", "json_data", Format::Json, false, true};
constexpr Entry csv_file_load{"load_csv_file", "path", Format::Csv, true, true};
constexpr Entry json_file_load{"load_json_file", "path", Format::Json, true, true};

// Joins message pieces; one reservation instead of a chain of temporaries.
std::string concat(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (std::string_view part : parts) size += part.size();
  std::string text;
  text.reserve(size);
  for (std::string_view part : parts) text += part;
  return text;
}

PyObject* raise_text(PyObject* type, std::string_view message) {
  // Messages quote user data; a broken byte must not turn the report into a different error.
  Ref text(
      PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  if (text) PyErr_SetObject(type, text.get());
  return nullptr;
}

// str() of an open failure: its one argument, the message, as for an OSError with one argument;
// OSError's own would show "[Errno N] ..." once errno and strerror are set.
PyObject* message_text(PyObject* self) noexcept {
  Ref args(PyObject_GetAttrString(self, "args"));
  if (!args) return nullptr;
  if (PyTuple_Check(args.get()) && PyTuple_Size(args.get()) == 1) {
    return PyObject_Str(PyTuple_GetItem(args.get(), 0));
  }
  return PyObject_Str(args.get());
}

// A subclass of `base` (the class Python gives an errno value) whose text is its message.
Ref open_error_type(PyObject* base) {
  // Type names are not copied by every supported CPython, so they are static.
  static constexpr const char* names[] = {
      "morvel.FileNotFoundError",  "morvel.PermissionError", "morvel.IsADirectoryError",
      "morvel.NotADirectoryError", "morvel.FileExistsError", "morvel.InterruptedError",
      "morvel.BlockingIOError",    "morvel.TimeoutError",    "morvel.OSError"};
  Ref base_name(PyObject_GetAttrString(base, "__name__"));
  const char* wanted = base_name ? PyUnicode_AsUTF8AndSize(base_name.get(), nullptr) : nullptr;
  if (wanted == nullptr) return Ref();
  const char* name = names[std::size(names) - 1];
  for (const char* candidate : names) {
    if (std::string_view(candidate).substr(7) == wanted) name = candidate;
  }
  PyType_Slot slots[] = {{Py_tp_str, reinterpret_cast<void*>(message_text)}, {0, nullptr}};
  PyType_Spec shape{name, 0, 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, slots};
  Ref bases(PyTuple_Pack(1, base));
  return Ref(bases ? PyType_FromSpecWithBases(&shape, bases.get()) : nullptr);
}

// Raises, for a file that cannot be opened, the OSError subclass Python itself gives the error's
// number (FileNotFoundError, PermissionError, ...) with errno, strerror and filename set, so that
// `except FileNotFoundError` works, yet with the message as its only argument and its text, as
// callers that catch OSError have always seen it.
PyObject* raise_open_error(const Error& error, PyObject* filename) {
  Ref probe(error.code != 0 ? PyObject_CallFunction(PyExc_OSError, "is", error.code, "") : nullptr);
  Ref type = probe ? open_error_type(reinterpret_cast<PyObject*>(Py_TYPE(probe.get()))) : Ref();
  if (!type) {
    PyErr_Clear();
    return raise_text(PyExc_OSError, error.message);
  }
  Ref message(PyUnicode_DecodeUTF8(error.message.data(),
                                   static_cast<Py_ssize_t>(error.message.size()), "replace"));
  Ref exception(message ? PyObject_CallFunctionObjArgs(type.get(), message.get(), nullptr)
                        : nullptr);
  if (!exception) return nullptr;
  const std::string description = core::os_description(error.code);
  Ref code(PyLong_FromLong(error.code));
  Ref strerror(PyUnicode_DecodeUTF8(description.data(), static_cast<Py_ssize_t>(description.size()),
                                    "replace"));
  if (!code || !strerror || PyObject_SetAttrString(exception.get(), "errno", code.get()) < 0 ||
      PyObject_SetAttrString(exception.get(), "strerror", strerror.get()) < 0 ||
      (filename != nullptr && PyObject_SetAttrString(exception.get(), "filename", filename) < 0)) {
    return nullptr;
  }
  PyErr_SetObject(type.get(), exception.get());
  return nullptr;
}

// Raises the exception for a failed conversion: the one a signal handler raised when that is
// what stopped it, OSError for a file that cannot be opened (`filename`: the path argument),
// ValueError for everything else.
PyObject* raise_error(const Error& error, PyObject* filename = nullptr) {
  if (error.kind == ErrorKind::Interrupted && PyErr_Occurred() != nullptr) return nullptr;
  if (error.kind == ErrorKind::Open) return raise_open_error(error, filename);
  return raise_text(PyExc_ValueError, error.message);
}

// The qualified name of an object's type, for type errors.
std::string type_name_of(PyObject* object) {
  Ref name(PyType_GetQualName(Py_TYPE(object)));
  Py_ssize_t size = 0;
  const char* text = name ? PyUnicode_AsUTF8AndSize(name.get(), &size) : nullptr;
  if (text == nullptr) {
    PyErr_Clear();
    return "object";
  }
  return std::string(text, static_cast<std::size_t>(size));
}

PyObject* raise_not_instance(PyObject* object, std::string_view expected) {
  if (object == Py_None) {
    return raise_text(PyExc_TypeError, concat({"'None' is not an instance of '", expected, "'"}));
  }
  return raise_text(PyExc_TypeError, concat({"'", type_name_of(object),
                                             "' object is not an instance of '", expected, "'"}));
}

// Adds "while processing '<parameter>'" to the pending exception through its add_note method;
// an exception without one is left as it is.
void add_parameter_note(const char* parameter) {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  if (value != nullptr) {
    Ref note(PyUnicode_FromFormat("while processing '%s'", parameter));
    Ref result(note ? PyObject_CallMethod(value, "add_note", "O", note.get()) : nullptr);
    if (!result) PyErr_Clear();
  }
  PyErr_Restore(type, value, traceback);
}

// Binds a call's arguments to the parameters. On success `slots` holds borrowed references
// (null for an omitted parameter); otherwise a TypeError is raised and false returned.
bool bind_arguments(const Entry& entry, PyObject* args, PyObject* kwargs,
                    PyObject* (&slots)[parameter_count]) {
  const char* const function = entry.function;
  const Py_ssize_t given = PyTuple_Size(args);
  if (given < 0) return false;
  const std::size_t required = entry.loads ? 2 : 1;
  if (static_cast<std::size_t>(given) > positional_count) {
    raise_text(PyExc_TypeError,
               concat({function, "() takes from ", std::to_string(required), " to ",
                       std::to_string(positional_count),
                       " positional arguments but ", std::to_string(given),
                       given == 1 ? " was" : " were", " given"}));
    return false;
  }
  for (Py_ssize_t i = 0; i < given; ++i) slots[i] = PyTuple_GetItem(args, i);
  if (kwargs != nullptr) {
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t position = 0;
    while (PyDict_Next(kwargs, &position, &key, &value)) {
      Py_ssize_t size = 0;
      const char* text = PyUnicode_Check(key) ? PyUnicode_AsUTF8AndSize(key, &size) : nullptr;
      if (text == nullptr) {
        PyErr_Clear();
        raise_text(PyExc_TypeError, concat({function, "() keywords must be strings"}));
        return false;
      }
      const std::string_view keyword(text, static_cast<std::size_t>(size));
      std::size_t index = 0;
      while (index < entry.count() && keyword != entry.name_of(index)) ++index;
      if (index == entry.count()) {
        raise_text(PyExc_TypeError,
                   concat({function, "() got an unexpected keyword argument '", keyword, "'"}));
        return false;
      }
      if (slots[index] != nullptr) {
        raise_text(PyExc_TypeError,
                   concat({function, "() got multiple values for argument '", keyword, "'"}));
        return false;
      }
      slots[index] = value;
    }
  }
  for (std::size_t i = 0; i < required; ++i) {
    if (slots[i] != nullptr) continue;
    raise_text(PyExc_TypeError, concat({function, "() missing 1 required positional argument: '",
                                        entry.name_of(i), "'"}));
    return false;
  }
  return true;
}

// The UTF-8 text of a str argument. The view borrows the str's own UTF-8 form, which lives as
// long as the argument, so a large input is not copied. Raises (with the note) and returns
// nothing on failure.
std::optional<std::string_view> text_argument(PyObject* object, const char* parameter) {
  if (!PyUnicode_Check(object)) {
    raise_not_instance(object, "str");
    add_parameter_note(parameter);
    return std::nullopt;
  }
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(object, &size);
  if (text == nullptr) {
    add_parameter_note(parameter);
    return std::nullopt;
  }
  return std::string_view(text, static_cast<std::size_t>(size));
}

// Writes the UTF-8 form of the Latin-1 bytes [p, end) to `out`, which has room for twice as
// many, and returns the end of what it wrote. Never fails.
char* widen_latin1(const char* p, const char* end, char* out) noexcept {
  while (p < end) {
    const char* ascii_end = core::scan::find_non_ascii(p, end);
    std::memcpy(out, p, static_cast<std::size_t>(ascii_end - p));
    out += ascii_end - p;
    for (p = ascii_end; p < end && static_cast<unsigned char>(*p) >= 0x80; ++p) {
      const auto c = static_cast<unsigned char>(*p);
      *out++ = static_cast<char>(0xC0 | (c >> 6));
      *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Appends the contents of `bytes`, a bytes object. Never fails.
void append_bytes(PyObject* bytes, core::ByteBuffer& out) {
  out.append({PyBytes_AsString(bytes), static_cast<std::size_t>(PyBytes_Size(bytes))});
}

// Characters per slice of a str being encoded: the slice and its bytes stay in the cache and,
// being small, come from memory the allocator keeps rather than from fresh pages.
constexpr Py_ssize_t slice_characters = 16 * 1024;

// Appends the UTF-8 form of `text`, a str, to `out`, a slice at a time. A slice within Latin-1,
// the usual case for text that is not ASCII, leaves the str as a plain copy of its bytes and is
// widened here, its ASCII runs copied whole; the str's own encoder goes a character at a time and
// builds a bytes object of the whole input, which took twice as long (measured on 217 MB). Other
// slices go through that encoder. A str without a UTF-8 form (a lone surrogate) raises the
// encoder's error for the whole str, positions counted from its start. Raises and returns false
// on failure.
bool encode_utf8(PyObject* text, core::ByteBuffer& out) {
  const Py_ssize_t length = PyUnicode_GetLength(text);
  if (length < 0) return false;
  out.reserve(static_cast<std::size_t>(length) + static_cast<std::size_t>(length) / 8);
  bool may_be_latin1 = true;
  for (Py_ssize_t at = 0; at < length; at += slice_characters) {
    Ref slice(PyUnicode_Substring(text, at, std::min(length, at + slice_characters)));
    if (!slice) return false;
    if (may_be_latin1) {
      if (Ref latin1{PyUnicode_AsLatin1String(slice.get())}) {
        const char* bytes = PyBytes_AsString(latin1.get());
        const auto size = static_cast<std::size_t>(PyBytes_Size(latin1.get()));
        out.commit(widen_latin1(bytes, bytes + size, out.room(2 * size)));
        continue;
      }
      if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return false;
      PyErr_Clear();
      may_be_latin1 = false;
    }
    Ref utf8(PyUnicode_AsUTF8String(slice.get()));
    if (!utf8) {
      if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return false;
      // Encoding the whole str raises the same error, placed by the str's own positions.
      PyErr_Clear();
      Ref whole(PyUnicode_AsUTF8String(text));
      if (!whole) return false;
      out.clear();
      append_bytes(whole.get(), out);
      return true;
    }
    append_bytes(utf8.get(), out);
  }
  return true;
}

// The UTF-8 text of the data argument. An ASCII str lends its own bytes; any other is encoded
// into `utf8`, which the caller frees once the conversion is done: PyUnicode_AsUTF8AndSize would
// cache that copy in the str for as long as the str lives, an input's worth of memory held while
// the output is built into a str of its own.
std::optional<std::string_view> data_argument(PyObject* object, const char* parameter,
                                              core::ByteBuffer& utf8) {
  if (!PyUnicode_Check(object)) return text_argument(object, parameter);
  Ref is_ascii(PyObject_CallMethod(object, "isascii", nullptr));
  if (!is_ascii) {
    add_parameter_note(parameter);
    return std::nullopt;
  }
  if (is_ascii.get() == Py_True) return text_argument(object, parameter);
  if (!encode_utf8(object, utf8)) {
    add_parameter_note(parameter);
    return std::nullopt;
  }
  return utf8.view();
}

bool is_numpy_bool(PyObject* object) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(object));
  Ref module(PyObject_GetAttrString(type, "__module__"));
  Ref name(PyObject_GetAttrString(type, "__name__"));
  if (!module || !name) {
    PyErr_Clear();
    return false;
  }
  const char* module_text =
      PyUnicode_Check(module.get()) ? PyUnicode_AsUTF8AndSize(module.get(), nullptr) : nullptr;
  const char* name_text =
      PyUnicode_Check(name.get()) ? PyUnicode_AsUTF8AndSize(name.get(), nullptr) : nullptr;
  if (module_text == nullptr || name_text == nullptr) {
    PyErr_Clear();
    return false;
  }
  const std::string_view type_name = name_text;
  return std::string_view(module_text) == "numpy" && (type_name == "bool_" || type_name == "bool");
}

// True or False only (integers are refused), or a NumPy boolean read through its __bool__.
std::optional<bool> flag_argument(PyObject* object, const char* parameter) {
  if (object == Py_True) return true;
  if (object == Py_False) return false;
  if (is_numpy_bool(object)) {
    const int truth = PyObject_IsTrue(object);
    if (truth >= 0) return truth == 1;
  } else {
    raise_not_instance(object, "bool");
  }
  add_parameter_note(parameter);
  return std::nullopt;
}

// The script as a str. Decoding checks the UTF-8 as it copies; only a failure needs the core's
// message.
PyObject* decode_script(std::string_view sql) {
  PyObject* text = PyUnicode_DecodeUTF8(sql.data(), static_cast<Py_ssize_t>(sql.size()), "strict");
  if (text == nullptr && PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) {
    if (const auto bad = convert::utf8_error(sql)) {
      PyErr_Clear();
      return raise_error(*bad);
    }
  }
  return text;
}

// The script of an in-memory conversion, built into one str while the core writes it. At each
// check-in, where the lock is taken back anyway, what the core has handed over is decoded onto
// the end of the str, which grows in place; the whole script is never held twice, as UTF-8 and
// as a str (on a 217 MB CSV, 372 MB of fresh memory and its page faults saved).
class ScriptText final : public core::ByteSink {
 public:
  [[nodiscard]] core::Status write(std::string_view bytes) override {
    bytes_.append(bytes);
    handed_over_ = bytes_.size();
    return {};
  }
  [[nodiscard]] core::Status flush() override { return {}; }
  [[nodiscard]] core::ByteBuffer* buffer() noexcept override { return &bytes_; }
  [[nodiscard]] core::Status appended() override {
    handed_over_ = bytes_.size();
    return {};
  }

  // With the lock held: decodes the characters handed over so far onto the text. Bytes that are
  // not UTF-8 stop the decoding, for take() to report. Raises and returns false when Python runs
  // out of memory.
  bool collect() {
    // The core may still be writing after what it handed over, so nothing moves then; the last
    // character stays too, in case it is cut short.
    if (handed_over_ != bytes_.size() || bytes_.empty()) return true;
    return decode_up_to(character_start(bytes_.size() - 1));
  }

  // With the lock held: the whole script, or null with the exception set (a ValueError with the
  // core's message for a script that is not UTF-8).
  PyObject* take() {
    if (!decode_up_to(bytes_.size())) return nullptr;
    if (!is_invalid_) return text_ ? text_.release() : PyUnicode_FromStringAndSize("", 0);
    // Decoding the text so far back to UTF-8 rebuilds the whole script, so that the error names
    // the same place as decoding the script at once would.
    Py_ssize_t size = 0;
    const char* decoded = text_ ? PyUnicode_AsUTF8AndSize(text_.get(), &size) : "";
    if (decoded == nullptr) return nullptr;
    core::ByteBuffer whole;
    whole.reserve(static_cast<std::size_t>(size) + bytes_.size());
    whole.append({decoded, static_cast<std::size_t>(size)});
    whole.append(bytes_.view());
    return decode_script(whole.view());
  }

 private:
  // Bytes decoded into one piece before it is appended. Smaller pieces make the text grow, and
  // perhaps move (mremap), more often; a megabyte measured best.
  static constexpr std::size_t piece_bytes = 1024 * 1024;
  // The first piece is the largest. glibc's malloc maps a block of this size afresh, page faults
  // and all, unless it has seen one at least as large freed; then it serves such blocks from
  // memory it keeps. A piece takes up to four times its UTF-8 size as a str, so without this
  // every later piece of a script with characters beyond Latin-1 came from fresh pages (for a
  // 361 MB script with a euro sign every few thousand characters, 170,000 more page faults).
  static constexpr std::size_t first_piece_bytes = 8 * piece_bytes;

  static bool is_continuation(char byte) noexcept {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
  }

  // The start of the character that holds byte `at`. Three steps back at most: bytes further
  // back are not UTF-8, which the decoder reports wherever they are cut.
  [[nodiscard]] std::size_t character_start(std::size_t at) const noexcept {
    for (int back = 0; back < 3 && at > 0 && is_continuation(bytes_.data()[at]); ++back) --at;
    return at;
  }

  bool decode_up_to(std::size_t limit) {
    std::size_t done = 0;
    while (done < limit && !is_invalid_) {
      const std::size_t size = text_ ? piece_bytes : first_piece_bytes;
      const std::size_t end = limit - done > size ? character_start(done + size) : limit;
      Ref piece(PyUnicode_DecodeUTF8(bytes_.data() + done, static_cast<Py_ssize_t>(end - done),
                                     "strict"));
      if (!piece) {
        if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) return false;
        PyErr_Clear();
        is_invalid_ = true;
      } else if (!text_) {
        text_ = std::move(piece);
        done = end;
      } else {
        // In place: the text's one reference is ours, so the str is resized rather than copied.
        PyObject* text = text_.release();
        PyUnicode_Append(&text, piece.get());
        text_ = Ref(text);
        if (!text_) return false;
        done = end;
      }
    }
    bytes_.drop_front(done);
    handed_over_ = bytes_.size();
    return true;
  }

  core::ByteBuffer bytes_;       // handed over by the core and not yet decoded
  std::size_t handed_over_ = 0;  // bytes_ the core is done with
  Ref text_;                     // the script decoded so far
  bool is_invalid_ = false;      // a piece was not UTF-8: decoding stopped before it
};

// Lets other Python threads run while the core converts, reading files included: it touches no
// Python object, and the texts it borrows belong to the call or to immutable str objects that the
// call keeps alive. When the core checks in (every few megabytes, or after a signal interrupted a
// system call), the lock is taken back for a moment to run Python's signal handlers and to decode
// what the core wrote so far onto the script, if there is one. A handler that raises, such as
// Ctrl-C's KeyboardInterrupt, or a decoding that runs out of memory stops the conversion, and its
// exception stays set for the caller to raise. The lock is taken back however the scope ends,
// exceptions included.
class WithoutGil final : public core::Monitor {
 public:
  // The conversion's warnings are kept in `warnings`, to be emitted with the lock held; `script`,
  // if given, is the sink the conversion writes to.
  explicit WithoutGil(std::vector<std::string>& warnings, ScriptText* script = nullptr) noexcept
      : state_(PyEval_SaveThread()), warnings_(warnings), script_(script) {}
  ~WithoutGil() override { PyEval_RestoreThread(state_); }

  core::Status check() override {
    if (!raised_) {
      PyEval_RestoreThread(state_);
      raised_ = PyErr_CheckSignals() < 0 || (script_ != nullptr && !script_->collect());
      state_ = PyEval_SaveThread();
    }
    if (raised_) return std::unexpected(Error{ErrorKind::Interrupted, "interrupted"});
    return {};
  }

  void warn(std::string sentence) override { warnings_.push_back(std::move(sentence)); }

 private:
  PyThreadState* state_;
  std::vector<std::string>& warnings_;
  ScriptText* script_;
  bool raised_ = false;
};

// Any other name still means PostgreSQL, as it always has, but says so: a misspelt "sqllite"
// would otherwise give the wrong SQL without a word. False when the warning was turned into an
// exception, which is then raised.
bool warn_unknown_dialect(std::string_view text) {
  const std::string message =
      concat({"unknown dialect '", text,
              "': writing PostgreSQL (accepted names: ", sql::Dialect::accepted_names(), ")"});
  return PyErr_WarnEx(PyExc_UserWarning, message.c_str(), 1) == 0;
}

// Raises ValueError for a value the core's parser refused, with the note naming the parameter.
bool refuse_value(const Error& error, const char* parameter) {
  raise_text(PyExc_ValueError, error.message);
  add_parameter_note(parameter);
  return false;
}

// A whole number from 0 (True and False are refused, as they are for the text parameters).
std::optional<std::uint64_t> count_argument(PyObject* object, const char* parameter) {
  if (!PyLong_Check(object) || PyBool_Check(object)) {
    raise_not_instance(object, "int");
    add_parameter_note(parameter);
    return std::nullopt;
  }
  const unsigned long long value = PyLong_AsUnsignedLongLong(object);
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) {
    PyErr_Clear();
    refuse_value(core::invalid(concat({parameter, " must be a whole number from 0"})), parameter);
    return std::nullopt;
  }
  return value;
}

// A sequence of str, not a str itself (which would read as its characters).
std::optional<std::vector<std::string>> texts_argument(PyObject* object, const char* parameter) {
  if (PyUnicode_Check(object) || !PySequence_Check(object)) {
    raise_not_instance(object, "Sequence[str]");
    add_parameter_note(parameter);
    return std::nullopt;
  }
  Ref items(PySequence_List(object));
  if (!items) return std::nullopt;
  std::vector<std::string> texts;
  for (Py_ssize_t i = 0; i < PyList_Size(items.get()); ++i) {
    const auto text = text_argument(PyList_GetItem(items.get(), i), parameter);
    if (!text) return std::nullopt;
    texts.emplace_back(*text);
  }
  return texts;
}

// Converts one parameter after the first into `options`. Raises (with the note naming the
// parameter) and returns false when the value is refused.
using Binder = bool (*)(PyObject* value, const char* parameter, convert::ConversionOptions& o);

template <class T, class Store>
bool store_parsed(core::Result<T> parsed, const char* parameter, Store store) {
  if (!parsed) return refuse_value(parsed.error(), parameter);
  store(std::move(*parsed));
  return true;
}

bool bind_dialect(PyObject* value, const char* parameter, convert::ConversionOptions& o) {
  const auto text = text_argument(value, parameter);
  if (!text) return false;
  if (const auto dialect = sql::Dialect::from_name(*text)) {
    o.dialect = *dialect;
  } else if (!warn_unknown_dialect(*text)) {
    add_parameter_note(parameter);
    return false;
  }
  return true;
}

// In the order of shared_names.
constexpr Binder binders[] = {
    [](PyObject* v, const char* p, convert::ConversionOptions& o) {
      const auto text = text_argument(v, p);
      if (text) o.table_name = *text;
      return text.has_value();
    },
    [](PyObject* v, const char* p, convert::ConversionOptions& o) {
      const auto flag = flag_argument(v, p);
      if (flag) o.create_table = *flag;
      return flag.has_value();
    },
    bind_dialect,
    [](PyObject* v, const char* p, convert::ConversionOptions& o) {
      if (v == Py_None) return true;
      const auto text = text_argument(v, p);
      if (text) o.primary_key = std::string(*text);
      return text.has_value();
    },
    [](PyObject* v, const char* p, convert::ConversionOptions& o) {
      const auto flag = flag_argument(v, p);
      if (flag) o.auto_id = *flag;
      return flag.has_value();
    },
    [](PyObject* v, const char* p, convert::ConversionOptions& o) {
      const auto text = text_argument(v, p);
      return text && store_parsed(convert::parse_schema_from(*text), p,
                                  [&](convert::SchemaFrom from) { o.schema_from = from; });
    },
    [](PyObject* v, const char* p, convert::ConversionOptions& o) {
      auto words = texts_argument(v, p);
      if (words) o.null_values = std::move(*words);
      return words.has_value();
    },
    [](PyObject* v, const char* p, convert::ConversionOptions& o) {
      const auto text = text_argument(v, p);
      return text && store_parsed(readers::Delimiter::parse(*text), p,
                                  [&](readers::Delimiter d) { o.delimiter = d; });
    },
    [](PyObject* v, const char* p, convert::ConversionOptions& o) {
      const auto flag = flag_argument(v, p);
      if (!flag || !*flag) return flag.has_value();
      if (o.delimiter && *o.delimiter != readers::Delimiter{}) {
        return refuse_value(core::invalid("tsv=True cannot be used with a delimiter"), p);
      }
      o.delimiter = readers::Delimiter{'\t', false};
      return true;
    },
    [](PyObject* v, const char* p, convert::ConversionOptions& o) {
      if (v == Py_None) return true;
      const auto text = text_argument(v, p);
      return text && store_parsed(convert::parse_comment(*text), p, [&](char c) { o.comment = c; });
    },
    [](PyObject* v, const char* p, convert::ConversionOptions& o) {
      const auto count = count_argument(v, p);
      if (count) o.skip_lines = *count;
      return count.has_value();
    },
    [](PyObject* v, const char* p, convert::ConversionOptions& o) {
      const auto flag = flag_argument(v, p);
      if (flag) o.no_header = *flag;
      return flag.has_value();
    },
    [](PyObject* v, const char* p, convert::ConversionOptions& o) {
      const auto flag = flag_argument(v, p);
      if (flag) o.allow_short_rows = *flag;
      return flag.has_value();
    },
    [](PyObject* v, const char* p, convert::ConversionOptions& o) {
      const auto text = text_argument(v, p);
      return text &&
             store_parsed(core::Encoding::find(*text), p,
                          [&](std::optional<core::Encoding> e) { o.encoding = std::move(e); });
    },
    [](PyObject* v, const char* p, convert::ConversionOptions& o) {
      const auto count = count_argument(v, p);
      if (count) o.batch_size = *count;
      return count.has_value();
    },
    [](PyObject* v, const char* p, convert::ConversionOptions& o) {
      const auto flag = flag_argument(v, p);
      if (flag) o.transaction = *flag;
      return flag.has_value();
    },
    [](PyObject* v, const char* p, convert::ConversionOptions& o) {
      const auto flag = flag_argument(v, p);
      if (flag) o.copy = *flag;
      return flag.has_value();
    },
    [](PyObject* v, const char* p, convert::ConversionOptions& o) {
      const auto text = text_argument(v, p);
      return text && store_parsed(convert::parse_on_conflict(*text), p,
                                  [&](sql::OnConflict c) { o.on_conflict = c; });
    },
    [](PyObject* v, const char* p, convert::ConversionOptions& o) {
      if (v == Py_None) return true;
      const auto count = count_argument(v, p);
      // A count past the limit stays past it, for the check to name.
      if (count)
        o.jobs = static_cast<unsigned>(std::min<std::uint64_t>(*count, convert::max_jobs + 1));
      return count.has_value();
    },
};
static_assert(std::size(binders) == std::size(shared_names));

// Converts the parameters after the first into `options`, in parameter order; an omitted one
// keeps its default. Raises and returns false at the first that is refused.
bool bind_options(const Entry& entry, PyObject* const (&slots)[parameter_count],
                  convert::ConversionOptions& options) {
  for (std::size_t i = 1; i < entry.count(); ++i) {
    if (slots[i] == nullptr) continue;
    const std::string_view name = entry.name_of(i);
    // The binder of a shared parameter; the URL of a load is bound by the load itself.
    const auto shared = std::find(std::begin(shared_names), std::end(shared_names), name);
    if (shared == std::end(shared_names)) continue;
    if (!binders[shared - std::begin(shared_names)](slots[i], entry.name_of(i), options)) {
      return false;
    }
  }
  // A str is text already: there is nothing left to decode.
  if (!entry.from_file && options.encoding) {
    return refuse_value(core::invalid("encoding is for the file functions: a str is already text"),
                        "encoding");
  }
  return true;
}

// Emits the conversion's warnings as DataWarning, in order. False when a warning was turned into
// an exception, which is then raised.
bool emit_warnings(PyObject* module, const std::vector<std::string>& warnings) {
  if (warnings.empty()) return true;
  Ref category(PyObject_GetAttrString(module, "DataWarning"));
  if (!category) return false;
  for (const std::string& warning : warnings) {
    if (PyErr_WarnEx(category.get(), warning.c_str(), 1) < 0) return false;
  }
  return true;
}

// After a call that ran without the lock: emits its warnings, unless Ctrl-C stopped it, and
// raises its failure, if any (`filename`: the path argument of a file function). False when an
// exception is set.
bool settle(PyObject* module, const std::vector<std::string>& warnings, const core::Status& done,
            PyObject* filename) {
  const bool interrupted = !done && done.error().kind == ErrorKind::Interrupted;
  if (!interrupted && !emit_warnings(module, warnings)) return false;
  if (!done) {
    raise_error(done.error(), filename);
    return false;
  }
  return true;
}

PyObject* run_conversion(PyObject* module, const Entry& entry, PyObject* args, PyObject* kwargs) {
  PyObject* slots[parameter_count] = {};
  if (!bind_arguments(entry, args, kwargs, slots)) return nullptr;

  core::ByteBuffer input_utf8;
  const auto input = entry.from_file ? text_argument(slots[0], entry.first)
                                     : data_argument(slots[0], entry.first, input_utf8);
  if (!input) return nullptr;
  convert::ConversionOptions options;
  options.format = entry.format;
  if (!bind_options(entry, slots, options)) return nullptr;

  // A file's script comes back whole and is decoded at the end; a text's is decoded as it comes.
  core::Status converted;
  core::ByteBuffer file_sql;
  ScriptText script;
  std::vector<std::string> warnings;
  {
    WithoutGil unlocked(warnings, entry.from_file ? nullptr : &script);
    if (entry.from_file) {
      auto sql =
          convert::convert_file_to_buffer(std::string(*input), std::move(options), &unlocked);
      if (sql) {
        file_sql = std::move(*sql);
      } else {
        converted = std::unexpected(std::move(sql.error()));
      }
    } else if (auto checked = convert::check_options(std::move(options))) {
      core::MemorySource source(*input);
      converted = convert::convert(source, script, *checked, &unlocked);
    } else {
      converted = std::unexpected(std::move(checked.error()));
    }
  }
  input_utf8 = core::ByteBuffer();
  if (!settle(module, warnings, converted, entry.from_file ? slots[0] : nullptr)) return nullptr;
  return entry.from_file ? decode_script(file_sql.view()) : script.take();
}

// Loads the data, or the file at the path, into the database of the URL, and returns the number
// of rows loaded.
PyObject* run_load(PyObject* module, const Entry& entry, PyObject* args, PyObject* kwargs) {
  PyObject* slots[parameter_count] = {};
  if (!bind_arguments(entry, args, kwargs, slots)) return nullptr;
  core::ByteBuffer input_utf8;
  const auto input = entry.from_file ? text_argument(slots[0], entry.first)
                                     : data_argument(slots[0], entry.first, input_utf8);
  if (!input) return nullptr;
  const auto url = text_argument(slots[1], "url");
  if (!url) return nullptr;
  auto target = load::parse_url(*url);
  if (!target) {
    refuse_value(target.error(), "url");
    return nullptr;
  }
  convert::ConversionOptions options;
  options.format = entry.format;
  if (!bind_options(entry, slots, options)) return nullptr;

  core::Result<std::uint64_t> loaded = 0;
  std::vector<std::string> warnings;
  {
    WithoutGil unlocked(warnings);
    if (entry.from_file) {
      loaded = load::load_file(std::string(*input), std::move(options), *target, &unlocked);
    } else {
      core::MemorySource source(*input);
      loaded = load::load(source, std::move(options), *target, &unlocked);
    }
  }
  input_utf8 = core::ByteBuffer();
  const core::Status status =
      loaded ? core::Status{} : core::Status{std::unexpected(loaded.error())};
  if (!settle(module, warnings, status, entry.from_file ? slots[0] : nullptr)) return nullptr;
  return PyLong_FromUnsignedLongLong(*loaded);
}

// Copies sys.argv into a list of texts; raises and returns nothing when it is not one.
std::optional<std::vector<std::string>> argv_texts() {
  Ref sys(PyImport_ImportModule("sys"));
  if (!sys) return std::nullopt;
  Ref argv(PyObject_GetAttrString(sys.get(), "argv"));
  if (!argv) return std::nullopt;
  if (PyUnicode_Check(argv.get())) {
    PyErr_SetString(PyExc_TypeError, "Can't extract `str` to `Vec`");
    return std::nullopt;
  }
  if (!PySequence_Check(argv.get())) {
    raise_not_instance(argv.get(), "Sequence");
    return std::nullopt;
  }
  Ref iterator(PyObject_GetIter(argv.get()));
  if (!iterator) return std::nullopt;
  std::vector<std::string> texts;
  while (Ref item{PyIter_Next(iterator.get())}) {
    if (!PyUnicode_Check(item.get())) {
      raise_not_instance(item.get(), "str");
      return std::nullopt;
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(item.get(), &size);
    if (text == nullptr) return std::nullopt;
    texts.emplace_back(text, static_cast<std::size_t>(size));
  }
  if (PyErr_Occurred()) return std::nullopt;
  return texts;
}

// Writes out what Python code buffered on sys.stdout and sys.stderr, before the command writes
// to the same descriptors and perhaps ends the process underneath it; errors are ignored, they
// are not the command's.
void flush_python_streams() {
  for (const char* name : {"stdout", "stderr"}) {
    PyObject* stream = PySys_GetObject(name);  // borrowed
    if (stream == nullptr || stream == Py_None) continue;
    Ref result(PyObject_CallMethod(stream, "flush", nullptr));
    if (!result) PyErr_Clear();
  }
}

// Runs the command and raises SystemExit with its status instead of ending the process, so that
// a calling script's finally blocks, atexit handlers and buffered files still run and flush.
PyObject* run_cli_main() {
  auto args = argv_texts();
  if (!args) return nullptr;
  // What Python code printed before the call comes before what the command writes.
  flush_python_streams();
  std::optional<int> status;
  std::vector<std::string> unused;  // the command prints its own warnings
  {
    WithoutGil unlocked(unused);
    status = cli::run_cli(*args, 0, 1, 2, &unlocked);
  }
  if (!status) Py_RETURN_NONE;
  // A Ctrl-C ends the command with its status, without a traceback.
  if (*status == cli::interrupted_status) PyErr_Clear();
  Ref code(PyLong_FromLong(*status));
  if (code) PyErr_SetObject(PyExc_SystemExit, code.get());
  return nullptr;
}

// Raises PanicException for a C++ exception that escaped the core, so that no C++ exception
// ever unwinds into the interpreter.
PyObject* raise_panic(PyObject* module, const char* what) {
  Ref type(module != nullptr ? PyObject_GetAttrString(module, "PanicException") : nullptr);
  if (!type) {
    PyErr_Clear();
    return raise_text(PyExc_SystemError, what);
  }
  return raise_text(type.get(), what);
}

template <class Body>
PyObject* guarded(PyObject* module, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& error) {
    return raise_panic(module, error.what());
  } catch (...) {
    return raise_panic(module, "unknown C++ exception");
  }
}

template <const Entry& E>
PyObject* conversion(PyObject* module, PyObject* args, PyObject* kwargs) noexcept {
  return guarded(module, [&] { return run_conversion(module, E, args, kwargs); });
}
template <const Entry& E>
PyObject* loading(PyObject* module, PyObject* args, PyObject* kwargs) noexcept {
  return guarded(module, [&] { return run_load(module, E, args, kwargs); });
}
PyObject* cli_main(PyObject* module, PyObject*) noexcept {
  return guarded(module, [] { return run_cli_main(); });
}

template <const Entry& E>
constexpr PyCFunction conversion_function() {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(conversion<E>));
}
template <const Entry& E>
constexpr PyCFunction load_function() {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(loading<E>));
}

// The documentation strings: the text signature line that introspection reads, then the help.
// clang-format off: the text reads better in lines as help() shows them.
#define MORVEL_SIGNATURE_END                                                                    \
  ", table_name=\"morvel_table\", create_table=False, dialect=\"postgres\", primary_key=None, " \
  "auto_id=False, *, schema_from=\"first\", null_values=(), delimiter=\",\", tsv=False, "       \
  "comment=None, skip_lines=0, no_header=False, allow_short_rows=False, encoding=\"utf-8\", "   \
  "batch_size=1, transaction=False, copy=False, on_conflict=\"error\", jobs=None)"              \
  "\n--\n\n"
#define MORVEL_PARAMETERS_DOC                                                             \
  "table_name names the table the INSERT statements fill. create_table starts the\n"      \
  "script with CREATE TABLE IF NOT EXISTS, its column types taken from the first\n"       \
  "record. dialect is \"postgres\", \"sqlite\" or \"mysql\", or one of \"postgresql\",\n" \
  "\"pg\", \"sqlite3\" and \"mariadb\", in any letter case; any other text means\n"       \
  "PostgreSQL and warns (UserWarning). primary_key is a comma-separated list of\n"        \
  "key columns for the new table; auto_id adds an auto-increment id column as its\n"      \
  "key instead. Both need create_table=True.\n\n"                                         \
  "schema_from=\"all\" types each column from every record (the input is read twice)\n"   \
  "instead of from the first. null_values lists words read as NULL, such as \"NA\".\n"    \
  "For CSV: delimiter is one byte, \"tab\" or \"auto\" (tsv=True for tabs); lines that\n" \
  "start with comment are skipped; skip_lines lines come before the header;\n"            \
  "no_header=True reads the first record as data (columns column_1, ...);\n"              \
  "allow_short_rows=True makes missing trailing fields NULL. encoding names the\n"        \
  "file's encoding (latin1, cp1252, utf-16, ...). Values the table may lose are\n"        \
  "reported as morvel.DataWarning.\n\n"                                                   \
  "batch_size puts up to that many records in each INSERT; transaction=True makes\n"      \
  "the script all or nothing (BEGIN or START TRANSACTION ... COMMIT); copy=True\n"        \
  "writes PostgreSQL COPY blocks; on_conflict is \"error\", \"ignore\" or \"replace\"\n"  \
  "for a record whose key the table holds already. jobs is how many threads convert\n"    \
  "(1 to 256; one per processor when None); the result is the same for any number.\n\n"   \
  "Returns the whole script as a str: the CREATE TABLE statement, if asked for, and\n"    \
  "one INSERT statement per record, each on its own line.\n\n"
#define MORVEL_RAISES_DOC                                                            \
  "ValueError for malformed data or options (no partial script is returned),\n"      \
  "TypeError for an argument of the wrong type, and KeyboardInterrupt when Ctrl-C\n" \
  "stops the conversion."
#define MORVEL_TEXT_DOC(format, first)                                              \
  "convert_" format "_to_sql(" first MORVEL_SIGNATURE_END "Turn " first " (" format \
  " text) into SQL.\n\n" MORVEL_PARAMETERS_DOC "Raises " MORVEL_RAISES_DOC
#define MORVEL_FILE_DOC(format)                                                        \
  "convert_" format "_file_to_sql(path" MORVEL_SIGNATURE_END "Turn the " format        \
  " file at path into SQL.\n\n" MORVEL_PARAMETERS_DOC                                  \
  "Raises OSError (FileNotFoundError, PermissionError, ...) when the file cannot be\n" \
  "opened, " MORVEL_RAISES_DOC
#define MORVEL_LOAD_SIGNATURE_END                                                               \
  ", url, table_name=\"morvel_table\", create_table=False, primary_key=None, auto_id=False, *, "  \
  "schema_from=\"first\", null_values=(), delimiter=\",\", tsv=False, comment=None, "            \
  "skip_lines=0, no_header=False, allow_short_rows=False, encoding=\"utf-8\", "                  \
  "on_conflict=\"error\", jobs=None)\n--\n\n"
#define MORVEL_LOAD_DOC                                                                     \
  "url names the database: sqlite:///relative/file.db or sqlite:////absolute/file.db\n"    \
  "(the file is made if missing), postgresql://user:password@host:port/dbname with\n"      \
  "whatever libpq's URIs take (host=/socket/dir, the PG* variables, ~/.pgpass), or\n"      \
  "mysql://user:password@host:port/dbname?socket=/path (also mariadb://). The\n"           \
  "dialect is the database's.\n\n"                                                         \
  "The other parameters are the conversions': table_name is the table the rows go\n"      \
  "into; create_table creates it if missing, typed from the first record (from every\n"   \
  "record with schema_from=\"all\"), with the key columns of primary_key or an\n"          \
  "auto-increment id (auto_id). null_values, delimiter, tsv, comment, skip_lines,\n"      \
  "no_header, allow_short_rows and encoding read the input; on_conflict=\"ignore\"\n"     \
  "or \"replace\" lets a load run again over the same keys; jobs is how many threads\n"  \
  "read and encode the rows.\n\n"                                                           \
  "The rows go in through the engine's bulk path (SQLite's C API, PostgreSQL's COPY,\n"    \
  "MySQL's LOAD DATA LOCAL INFILE), each value in its column's type, in one\n"            \
  "transaction: when anything fails, nothing of the load remains, a table it\n"           \
  "created included. The GIL is released meanwhile.\n\n"                                   \
  "Returns the number of records loaded.\n\n"                                              \
  "Raises ValueError for malformed data or options and for a value or row the\n"         \
  "database refuses (naming its record, line and byte), OSError when the database\n"     \
  "cannot be reached, TypeError for an argument of the wrong type, and\n"                 \
  "KeyboardInterrupt when Ctrl-C stops the load."
#define MORVEL_LOAD_TEXT_DOC(format, first)                                                   \
  "load_" format "(" first MORVEL_LOAD_SIGNATURE_END "Load " first " (" format " text) into " \
  "the database at url.\n\n" MORVEL_LOAD_DOC
#define MORVEL_LOAD_FILE_DOC(format)                                                  \
  "load_" format "_file(path" MORVEL_LOAD_SIGNATURE_END "Load the " format " file at " \
  "path into the database at url.\n\nThe file cannot be opened: OSError "              \
  "(FileNotFoundError, ...).\n" MORVEL_LOAD_DOC
// clang-format on

// Static because CPython keeps pointers to method definitions for the life of the process;
// they are never written.
PyMethodDef functions[] = {
    {"convert_csv_to_sql", conversion_function<csv_text>(), METH_VARARGS | METH_KEYWORDS,
     MORVEL_TEXT_DOC("csv", "csv_data")},
    {"convert_json_to_sql", conversion_function<json_text>(), METH_VARARGS | METH_KEYWORDS,
     MORVEL_TEXT_DOC("json", "json_data")},
    {"convert_csv_file_to_sql", conversion_function<csv_file>(), METH_VARARGS | METH_KEYWORDS,
     MORVEL_FILE_DOC("csv")},
    {"convert_json_file_to_sql", conversion_function<json_file>(), METH_VARARGS | METH_KEYWORDS,
     MORVEL_FILE_DOC("json")},
    {"cli_main", cli_main, METH_NOARGS,
     "cli_main()\n--\n\n"
     "Run the morvel command with the arguments in sys.argv, reading and writing the\n"
     "process's standard streams or the files it names. Returns None after a\n"
     "conversion; otherwise raises SystemExit with the command's status (0 after\n"
     "--help or --version, 2 after a usage error, 1 after a failure, 130 after\n"
     "Ctrl-C, 141 when the output pipe closed)."},
    {"load_csv", load_function<csv_load>(), METH_VARARGS | METH_KEYWORDS,
     MORVEL_LOAD_TEXT_DOC("csv", "csv_data")},
    {"load_json", load_function<json_load>(), METH_VARARGS | METH_KEYWORDS,
     MORVEL_LOAD_TEXT_DOC("json", "json_data")},
    {"load_csv_file", load_function<csv_file_load>(), METH_VARARGS | METH_KEYWORDS,
     MORVEL_LOAD_FILE_DOC("csv")},
    {"load_json_file", load_function<json_file_load>(), METH_VARARGS | METH_KEYWORDS,
     MORVEL_LOAD_FILE_DOC("json")},
    {nullptr, nullptr, 0, nullptr},
};

#undef MORVEL_LOAD_FILE_DOC
#undef MORVEL_LOAD_TEXT_DOC
#undef MORVEL_LOAD_DOC
#undef MORVEL_LOAD_SIGNATURE_END
#undef MORVEL_FILE_DOC
#undef MORVEL_TEXT_DOC
#undef MORVEL_RAISES_DOC
#undef MORVEL_PARAMETERS_DOC
#undef MORVEL_SIGNATURE_END

// Adds what the method table cannot hold: PanicException, and __all__ naming the functions.
int exec_module_body(PyObject* module) {
  Ref panic(PyErr_NewException("morvel.PanicException", PyExc_BaseException, nullptr));
  if (!panic || PyModule_AddObjectRef(module, "PanicException", panic.get()) < 0) return -1;
  Ref data_warning(PyErr_NewExceptionWithDoc(
      "morvel.DataWarning",
      "A conversion went through, but the SQL may not keep every value, or the input was "
      "read in a way worth knowing about.",
      PyExc_UserWarning, nullptr));
  if (!data_warning || PyModule_AddObjectRef(module, "DataWarning", data_warning.get()) < 0) {
    return -1;
  }
  Ref all(PyList_New(0));
  if (!all) return -1;
  for (const PyMethodDef* function = functions; function->ml_name != nullptr; ++function) {
    Ref name(PyUnicode_FromString(function->ml_name));
    if (!name || PyList_Append(all.get(), name.get()) < 0) return -1;
  }
  if (PyModule_AddStringConstant(module, "__version__", MORVEL_VERSION) < 0) return -1;
  return PyModule_AddObjectRef(module, "__all__", all.get());
}

int exec_module(PyObject* module) noexcept {
  try {
    return exec_module_body(module);
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "morvel failed to initialise");
    return -1;
  }
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT,
    "morvel",  // m_name
    "Turn raw data into ready-to-run SQL.\n\n"
    "convert_csv_to_sql and convert_json_to_sql turn text, convert_csv_file_to_sql\n"
    "and convert_json_file_to_sql a file, into an SQL script for PostgreSQL, SQLite\n"
    "or MySQL; load_csv, load_json, load_csv_file and load_json_file put the rows\n"
    "straight into such a database; cli_main runs the morvel command.",  // m_doc
    0,                                              // m_size: the module keeps no state
    functions,                                      // m_methods
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

}  // namespace morvel::python

PyMODINIT_FUNC PyInit_morvel(void) { return PyModuleDef_Init(&morvel::python::definition); }
