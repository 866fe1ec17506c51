#include "python/load.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "convert/option_table.hpp"
#include "core/error.hpp"
#include "core/io.hpp"
#include "load/loader.hpp"
#include "load/url.hpp"
#include "python/errors.hpp"
#include "python/script.hpp"

namespace morvel::python {

PyObject* run_load(PyObject* module, const Function& function, PyObject* args, PyObject* kwargs) {
  const std::vector<const convert::OptionSpec*> options = options_of(function);
  std::vector<PyObject*> slots(function.leading() + options.size());
  if (!bind_arguments(function, options, args, kwargs, slots)) return nullptr;

  Inputs inputs;
  if (!take_inputs(function, slots[0], inputs)) return nullptr;
  const std::optional<std::vector<std::string>>& files = inputs.files;
  const auto url = text_argument(slots[1], url_parameter);
  if (!url) return nullptr;
  auto target = load::parse_url(*url);
  if (!target) {
    refuse_value(target.error(), url_parameter);
    return nullptr;
  }
  convert::ConversionOptions record;
  if (!bind_options(function, options, slots, inputs.text, record)) return nullptr;

  core::Result<std::uint64_t> loaded = 0;
  std::vector<core::Notice> warnings;
  {
    WithoutGil unlocked(warnings);
    if (files) {
      loaded = load::load_files(*files, std::move(record), *target, &unlocked);
    } else if (function.from_file) {
      loaded = load::load_file(std::string(inputs.text), std::move(record), *target, &unlocked);
    } else {
      core::MemorySource source(inputs.text);
      loaded = load::load(source, std::move(record), *target, &unlocked);
    }
  }
  inputs.utf8 = core::ByteBuffer();
  const core::Status done = loaded ? core::Status{} : std::unexpected(loaded.error());
  if (!settle(module, warnings, done, function.from_file && !files ? slots[0] : nullptr)) {
    return nullptr;
  }
  return PyLong_FromUnsignedLongLong(*loaded);
}

PyObject* run_execute(PyObject* module, PyObject* args) {
  PyObject* url_object = nullptr;
  PyObject* statements_object = nullptr;
  if (!PyArg_UnpackTuple(args, "_execute", 2, 2, &url_object, &statements_object)) return nullptr;
  const auto url = text_argument(url_object, url_parameter);
  if (!url) return nullptr;
  auto target = load::parse_url(*url);
  if (!target) {
    refuse_value(target.error(), url_parameter);
    return nullptr;
  }
  const auto statements = texts_argument(statements_object, "statements");
  if (!statements) return nullptr;
  core::Status done;
  std::vector<core::Notice> warnings;
  {
    WithoutGil unlocked(warnings);
    done = load::execute(*target, *statements);
  }
  if (!settle(module, warnings, done, nullptr)) return nullptr;
  Py_RETURN_NONE;
}

namespace {

constexpr std::string_view url_doc =
    "url names the database: sqlite:///relative/file.db or sqlite:////absolute/file.db\n"
    "(the file is made if missing), postgresql://user:password@host:port/dbname with\n"
    "whatever libpq's URIs take (host=/socket/dir, the PG* variables, ~/.pgpass), or\n"
    "mysql://user:password@host:port/dbname?socket=/path (also mariadb://). The\n"
    "dialect is the database's.\n\n";
constexpr std::string_view load_text_doc =
    "\nThe rows go in through the engine's bulk path (SQLite's C API, PostgreSQL's COPY,\n"
    "MySQL's LOAD DATA LOCAL INFILE), each value in its column's type, in one\n"
    "transaction: when anything fails, nothing of the load remains, a table it\n"
    "created included. The GIL is released meanwhile. primary_key and auto_id need\n"
    "create_table=True; on_conflict=\"ignore\" or \"replace\" lets a load run again over\n"
    "the same keys. null_values is a sequence of str. The CSV options (delimiter to\n"
    "row_names) are refused for JSON. Values the table may lose are reported\n"
    "as morvel.DataWarning.\n";
constexpr std::string_view load_raises_doc =
    "ValueError for malformed data or options and for a value or row the\n"
    "database refuses (naming its record, line and byte), OSError when the database\n"
    "cannot be reached or its engine's client library cannot be loaded (a note names\n"
    "the package), TypeError for an argument of the wrong type, and\n"
    "KeyboardInterrupt when Ctrl-C stops the load.";

}  // namespace

std::string load_doc(const Function& function) {
  const std::string_view format = function.format == convert::Format::Csv ? "CSV" : "JSON";
  std::string doc = concat({function.name, signature(function), "\n--\n\n"});
  doc +=
      function.from_file
          ? concat(
                {"Load the ", format, " file at path into the database at url.\n\n", path_list_doc})
          : concat({"Load ", function.first, " (", format, " text) into the database at url.\n\n"});
  doc += "Returns the number of records loaded.\n\n";
  doc += url_doc;
  doc += "Each parameter after url is the morvel command's option named beside it:\n\n";
  doc += options_doc(function);
  doc += load_text_doc;
  doc += input_doc(function);
  doc += "Raises ";
  if (function.from_file) {
    doc += "OSError (FileNotFoundError, PermissionError, ...) when the file cannot be\nopened, ";
  }
  doc += load_raises_doc;
  return doc;
}

}  // namespace morvel::python
