// velmor-run: runs one request through velmorworker without the host
// application, for developers of the host and of the methods.
//
//   velmor-run METHOD PARAMS_JSON [--threads N] [--mode M] [--tables DIR] NAME=FILE.csv ...
//   velmor-run METHOD --help     the method's parameters (keys, types, defaults)
//   velmor-run --reference       every method's parameters (docs/parameters.md)
//
// Each NAME=FILE.csv becomes an input table (columns whose cells read as
// numbers, quoted or not, are doubles, as R's read.csv takes them; the others
// texts); a header that repeats a name is refused, and so is a file whose
// header is separated by semicolons or tabs. The request goes to a temporary file, the
// worker is started with the three descriptors, its progress is shown on
// standard error and the result is printed as JSON on standard output. With
// --tables, every output is also written to DIR as a CSV file named by its id:
// a table as it is, fields after the columns of the input they belong to, so
// that the file serves as that input of the next step.
// Exit: 0 result with status 0; 1 result with another status; 2 usage, input
// or request failure; otherwise the worker's own failing exit code.
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/number_text.hpp"
#include "core/param_table.hpp"
#include "core/run_method.hpp"
#include "core/table_file.hpp"
#include "worker/wire.hpp"

extern char** environ;

namespace {

constexpr int kExitStatus = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "usage: velmor-run METHOD PARAMS_JSON [--threads N] [--mode M] [--tables DIR] NAME=FILE.csv ...\n"
    "       velmor-run METHOD --help\n"
    "       velmor-run --reference\n";

int usage() {
  std::fputs(kUsage, stderr);
  return kExitUsage;
}

// `velmor-run --help`, `velmor-run METHOD --help` and `velmor-run --reference`.
int help(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--reference") {
    std::fputs(velmor::parameter_reference().c_str(), stdout);
    return 0;
  }
  if (argc == 2) {
    std::fputs(kUsage, stdout);
    std::fputs("methods:", stdout);
    std::string_view last;
    for (const velmor::ParamTable& t : velmor::parameter_tables()) {
      if (t.method != last) std::printf(" %.*s", static_cast<int>(t.method.size()), t.method.data());
      last = t.method;
    }
    std::fputs("\n", stdout);
    return 0;
  }
  const std::string text = velmor::parameter_reference(argv[1]);
  if (text.empty()) {
    std::fprintf(stderr, "velmor-run: no method named '%s'\n", argv[1]);
    return kExitUsage;
  }
  std::fputs(text.c_str(), stdout);
  return 0;
}

bool is_help(std::string_view a) { return a == "--help" || a == "-h"; }

[[noreturn]] void fail(const std::string& text) {
  std::fprintf(stderr, "velmor-run: %s\n", text.c_str());
  std::exit(kExitUsage);
}

bool parse_int(std::string_view s, int& out) {
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// velmorworker next to this program, else where the build put it.
std::string worker_path() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string dir(self, static_cast<std::size_t>(n));
    dir.erase(dir.find_last_of('/') + 1);
    const std::string sibling = dir + "velmorworker";
    if (access(sibling.c_str(), X_OK) == 0) return sibling;
  }
  return VELMOR_DEFAULT_WORKER;
}

// The same file at descriptor 10 or above (close-on-exec), so that it never
// collides with the numbers 3 to 5 that the worker is given.
int move_high(int fd) {
  const int high = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  if (high < 0) fail("cannot duplicate a descriptor (" + std::string(std::strerror(errno)) + ")");
  close(fd);
  return high;
}

// An unlinked temporary file.
int temp_file() {
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/velmor-run-XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) fail("cannot create a temporary file (" + std::string(std::strerror(errno)) + ")");
  unlink(path.c_str());
  return move_high(fd);
}

// A CSV whose header repeats a name would be read with its first copy only.
void check_unique_names(const velmor::TableBuffer& table, std::string_view file) {
  const std::vector<velmor::Column>& columns = table.columns();
  for (std::size_t j = 1; j < columns.size(); ++j) {
    for (std::size_t i = 0; i < j; ++i) {
      if (columns[i].name == columns[j].name) {
        fail(std::string(file) + ": the header repeats the column name '" + columns[j].name + "' (columns " +
             std::to_string(i + 1) + " and " + std::to_string(j + 1) + "); rename one of them");
      }
    }
  }
}

// ---------------------------------------------------------------- reading inputs

// The first bytes of a file, enough for its header and first rows.
std::string file_head(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string head(64 * 1024, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  return head;
}

// What to tell a user whose file was written with another separator or with
// decimal commas; empty when the file looks as velmor-run reads it.
std::string layout_hint(const velmor::CsvLayout& layout) {
  const char* commas = layout.decimal_commas ? ", with decimal commas in its numbers" : "";
  const char* how = "velmor-run reads cells separated by commas and numbers with a decimal point, as R's write.csv "
                    "writes them";
  if (layout.separator == ';') {
    return std::string("the header holds semicolons and no comma: the file seems separated by semicolons") + commas +
           "; " + how;
  }
  if (layout.separator == '\t') {
    return std::string("the header holds tabs and no comma: the file seems separated by tabs") + commas + "; " + how;
  }
  if (layout.decimal_commas) return std::string("its numbers seem written with decimal commas; ") + how;
  return "";
}

// Reads one NAME=FILE.csv input. A file that fails to read, or reads as one
// column whose header holds semicolons or tabs, is refused with the hint.
velmor::TableBuffer read_input(const std::string& name, const std::string& path) {
  velmor::TableReadOptions options;
  options.quoted_numbers = true;
  try {
    velmor::TableBuffer table = velmor::read_csv_table(path, name, options);
    if (table.columns().size() == 1) {
      const velmor::CsvLayout layout = velmor::guess_csv_layout(file_head(path));
      if (layout.separator != ',') fail(path + ": " + layout_hint(layout));
    }
    check_unique_names(table, path);
    return table;
  } catch (const velmor::Error& e) {
    const std::string hint = layout_hint(velmor::guess_csv_layout(file_head(path)));
    fail(std::string(e.what()) + (hint.empty() ? "" : "\nvelmor-run: " + path + ": " + hint));
  }
}

// Says which cell made a column text: the first that is not a number, with
// the likely cause.
void note_text_column(const std::string& path, const std::string& column, const velmor::NonNumberCell& cell) {
  std::string why = "a numeric column holds only numbers, NA and empty cells";
  double value = 0;
  std::string without_commas;
  for (const char c : cell.text) {
    if (c != ',') without_commas.push_back(c);
  }
  if (velmor::is_decimal_comma_number(cell.text)) {
    why = "a decimal comma? velmor-run reads numbers with a decimal point";
  } else if (without_commas.size() < cell.text.size() && velmor::parse_double(without_commas, value)) {
    why = "thousands separators? write the numbers without them";
  } else if (const std::size_t space = cell.text.find(' ');
             space != std::string::npos && space > 0 && velmor::parse_double(cell.text.substr(0, space), value)) {
    why = "a unit after the number? write the number alone";
  }
  std::fprintf(stderr, "velmor-run: %s: column '%s' is read as text: data row %lld holds '%s' (%s)\n", path.c_str(),
               column.c_str(), static_cast<long long>(cell.data_row), cell.text.c_str(), why.c_str());
}

// The text columns of the inputs with the cell that made each text.
struct TextColumn {
  std::string path;
  std::string name;
  velmor::NonNumberCell cell;
  bool noted = false;
};

std::vector<TextColumn> text_columns(const velmor::TableBuffer& table, const std::string& path) {
  std::vector<TextColumn> out;
  for (const velmor::Column& c : table.columns()) {
    if (std::optional<velmor::NonNumberCell> cell = velmor::first_non_number(c)) out.push_back({path, c.name, *cell});
  }
  return out;
}

// Before the run: columns of numbers spoilt by a few cells. After a failed
// run: the text columns its message names, whatever they hold.
void note_text_columns(std::vector<TextColumn>& columns, const char* failure) {
  for (TextColumn& t : columns) {
    const bool named = failure != nullptr && std::strstr(failure, ("'" + t.name + "'").c_str()) != nullptr;
    if (t.noted || !(failure == nullptr ? t.cell.numbers_too : named)) continue;
    note_text_column(t.path, t.name, t.cell);
    t.noted = true;
  }
}

// ---------------------------------------------------------------- writing tables

// A file name from an output id: letters, digits, '-', '_' and '.' kept,
// others replaced, no leading dot.
std::string file_name(const char* id) {
  std::string out;
  for (const char* p = id; p && *p; ++p) {
    const char c = *p;
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || (c == '.' && !out.empty());
    out.push_back(plain ? c : '_');
  }
  return (out.empty() ? "output" : out) + ".csv";
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) fail("cannot write " + path);
}

// Writes every output of the result to dir: a table as it is; fields after
// the columns of their input table, row by row, a field replacing an input
// column of its name.
void write_tables(const velmor_result& r, const std::vector<velmor::TableBuffer>& inputs, const std::string& dir) {
  // The folder and any missing parents, as mkdir -p makes them.
  for (std::size_t end = dir.find('/', 1);; end = dir.find('/', end + 1)) {
    const std::string part = dir.substr(0, end);
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
      fail("cannot create the folder " + part + " (" + std::strerror(errno) + ")");
    }
    if (end == std::string::npos) break;
  }
  for (std::int32_t i = 0; i < r.n_outputs; ++i) {
    const velmor_output& o = r.outputs[i];
    const std::string path = dir + "/" + file_name(o.id);
    const velmor::TableBuffer* input = nullptr;
    for (const velmor::TableBuffer& t : inputs) {
      if (o.kind == 1 && o.input && t.name() == o.input) input = &t;
    }
    if (input == nullptr) {
      write_file(path, velmor::table_to_csv(o.table));
      std::fprintf(stderr, "velmor-run: wrote %s (%lld rows)\n", path.c_str(), static_cast<long long>(o.table.n_rows));
      continue;
    }
    std::vector<velmor_column> columns;
    std::string replaced;
    for (std::int32_t j = 0; j < input->table().n_columns; ++j) {
      const velmor_column& c = input->table().columns[j];
      bool field = false;
      for (std::int32_t k = 0; k < o.table.n_columns; ++k) field = field || std::strcmp(o.table.columns[k].name, c.name) == 0;
      if (field) {
        replaced += (replaced.empty() ? "'" : ", '") + std::string(c.name) + "'";
      } else {
        columns.push_back(c);
      }
    }
    if (!replaced.empty()) {
      std::fprintf(stderr, "velmor-run: %s: fields replace the input columns of their names: %s\n", path.c_str(),
                   replaced.c_str());
    }
    for (std::int32_t k = 0; k < o.table.n_columns; ++k) columns.push_back(o.table.columns[k]);
    const velmor_table joined{o.id, columns.data(), static_cast<std::int32_t>(columns.size()), o.table.n_rows};
    write_file(path, velmor::table_to_csv(joined));
    std::fprintf(stderr, "velmor-run: wrote %s (%lld rows: the columns of '%s' and %d fields)\n", path.c_str(),
                 static_cast<long long>(o.table.n_rows), o.input, static_cast<int>(o.table.n_columns));
  }
}

// ---------------------------------------------------------------- progress

// Shows one record: a bar and the text, redrawn in place on a terminal. Off
// a terminal a record that would print the same line as the one before (the
// worker's heartbeat, or a step below one per cent) is left out.
void show_progress(double fraction, const std::string& text, bool tty, std::string& last_line) {
  constexpr int kWidth = 30;
  const int filled = static_cast<int>(fraction * kWidth + 0.5);
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kWidth - filled), '-');
  // At most 60 bytes of text, not cutting a UTF-8 character.
  std::size_t cut = text.size() < 60 ? text.size() : 60;
  while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100 + 0.5));
  const std::string line = "[" + bar + "] " + percent + " " + text.substr(0, cut);
  if (!tty && line == last_line) return;
  last_line = line;
  std::fprintf(stderr, "%s%s%s", tty ? "\r\033[K" : "", line.c_str(), tty ? "" : "\n");
  std::fflush(stderr);
}

// A line of velmor-run's own before the worker runs, at 0 %, in the look of
// the records (a record drawn in place on a terminal replaces it).
void announce(const std::string& text) {
  std::string last_line;
  show_progress(0.0, text, isatty(STDERR_FILENO), last_line);
}

// Reads records until the worker closes its end.
void follow_progress(int fd) {
  const bool tty = isatty(STDERR_FILENO);
  std::string pending, last_line, last_text;
  char buf[4096];
  bool shown = false;
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    while (pending.size() >= 12) {
      std::uint32_t len;
      double fraction;
      std::memcpy(&len, pending.data(), 4);
      std::memcpy(&fraction, pending.data() + 4, 8);
      if (pending.size() < 12 + static_cast<std::size_t>(len)) break;
      if (!(fraction >= 0)) fraction = 0;
      if (fraction > 1) fraction = 1;
      // A record without text (the heartbeat at the start, the last one of
      // a run) keeps the text shown before; the last says "done".
      std::string text = pending.substr(12, len);
      if (!text.empty()) last_text = text;
      show_progress(fraction, text.empty() ? (fraction >= 1 ? "done" : last_text) : text, tty, last_line);
      shown = true;
      pending.erase(0, 12 + static_cast<std::size_t>(len));
    }
  }
  if (shown && tty) std::fputc('\n', stderr);
}

// ---------------------------------------------------------------- printing

velmor::Json column_json(const velmor_column& c) {
  velmor::Json values = velmor::Json::array();
  for (std::int64_t i = 0; i < c.length; ++i) {
    switch (c.type) {
      case 0:
        values.push(velmor::Json(c.doubles[i]));  // NA and NaN print as null
        break;
      case 2:
        values.push(c.ints[i] == velmor::na_integer ? velmor::Json() : velmor::Json(c.ints[i] != 0));
        break;
      case 3:
        values.push(c.ints[i] == velmor::na_integer ? velmor::Json() : velmor::Json(c.labels[c.ints[i] - 1]));
        break;
      case 4:
        values.push(c.strings[i] ? velmor::Json(c.strings[i]) : velmor::Json());
        break;
      default:
        values.push(c.ints[i] == velmor::na_integer ? velmor::Json() : velmor::Json(c.ints[i]));
        break;
    }
  }
  return values;
}

velmor::Json bilingual(const char* en, const char* zh, velmor::Json o = velmor::Json::object()) {
  o.set("en", velmor::Json(en));
  o.set("zh", velmor::Json(zh));
  return o;
}

velmor::Json result_json(const velmor_result& r) {
  velmor::Json out = velmor::Json::object();
  out.set("status", velmor::Json(velmor_status_name(r.status)));
  out.set("message", bilingual(r.message_en, r.message_zh));
  velmor::Json messages = velmor::Json::array();
  for (std::int32_t i = 0; i < r.n_messages; ++i) {
    velmor::Json m = velmor::Json::object();
    m.set("kind", velmor::Json(r.messages[i].kind == 1 ? "warning" : "information"));
    messages.push(bilingual(r.messages[i].en, r.messages[i].zh, std::move(m)));
  }
  out.set("messages", std::move(messages));
  velmor::Json outputs = velmor::Json::array();
  for (std::int32_t i = 0; i < r.n_outputs; ++i) {
    const velmor_output& o = r.outputs[i];
    velmor::Json item = velmor::Json::object();
    item.set("id", velmor::Json(o.id));
    item.set("kind", velmor::Json(o.kind == 1 ? "fields" : "table"));
    if (o.kind == 1) item.set("input", velmor::Json(o.input));
    item.set("rows", velmor::Json(o.table.n_rows));
    velmor::Json columns = velmor::Json::object();
    for (std::int32_t j = 0; j < o.table.n_columns; ++j) {
      columns.set(o.table.columns[j].name, column_json(o.table.columns[j]));
    }
    item.set("columns", std::move(columns));
    outputs.push(std::move(item));
  }
  out.set("outputs", std::move(outputs));
  velmor::Json documents = velmor::Json::object();
  for (std::int32_t i = 0; i < r.n_documents; ++i) {
    try {
      documents.set(r.documents[i].key, velmor::Json::parse(r.documents[i].json));
    } catch (const velmor::Error&) {
      documents.set(r.documents[i].key, velmor::Json(r.documents[i].json));  // shown as it came
    }
  }
  out.set("documents", std::move(documents));
  return out;
}

// Indented JSON; arrays of plain values stay on one line.
void pretty(const velmor::Json& v, int indent, std::string& out) {
  using Kind = velmor::Json::Kind;
  const std::string pad(static_cast<std::size_t>(indent + 2), ' ');
  if (v.kind == Kind::object && !v.members().empty()) {
    out += "{\n";
    bool first = true;
    for (const auto& [key, value] : v.members()) {
      if (!first) out += ",\n";
      first = false;
      out += pad;
      velmor::json_escape(key, out);
      out += ": ";
      pretty(value, indent + 2, out);
    }
    out += "\n" + std::string(static_cast<std::size_t>(indent), ' ') + "}";
    return;
  }
  if (v.kind == Kind::array) {
    bool nested = false;
    for (const auto& e : v.elements()) nested = nested || e.kind == Kind::array || e.kind == Kind::object;
    if (nested) {
      out += "[\n";
      bool first = true;
      for (const auto& e : v.elements()) {
        if (!first) out += ",\n";
        first = false;
        out += pad;
        pretty(e, indent + 2, out);
      }
      out += "\n" + std::string(static_cast<std::size_t>(indent), ' ') + "]";
      return;
    }
  }
  v.dump_to(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (is_help(argv[1]) || std::string_view(argv[1]) == "--reference")) return help(argc, argv);
  if (argc == 3 && is_help(argv[2])) return help(argc, argv);
  if (argc < 3) return usage();
  const std::string method = argv[1];
  const std::string params = argv[2];
  velmor_options options{0, 0};
  std::vector<velmor::TableBuffer> tables;
  std::vector<TextColumn> texts;
  std::string tables_dir;
  for (int i = 3; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--threads" || arg == "--mode") {
      int value = 0;
      if (i + 1 >= argc || !parse_int(argv[i + 1], value)) return usage();
      (arg == "--threads" ? options.threads : options.run_mode) = value;
      ++i;
      continue;
    }
    if (arg == "--tables") {
      if (i + 1 >= argc || *argv[i + 1] == '\0') return usage();
      tables_dir = argv[++i];
      continue;
    }
    const std::size_t eq = arg.find('=');
    if (eq == std::string_view::npos || eq == 0) return usage();
    const std::string path(arg.substr(eq + 1));
    // A large file takes seconds to read before the worker's first record.
    announce("reading " + path);
    tables.push_back(read_input(std::string(arg.substr(0, eq)), path));
    for (TextColumn& t : text_columns(tables.back(), path)) texts.push_back(std::move(t));
  }
  note_text_columns(texts, nullptr);
  std::vector<velmor_table> records;
  for (const auto& t : tables) records.push_back(t.table());

  announce("sending the request");
  const int request_fd = temp_file();
  const int result_fd = temp_file();
  try {
    auto w = velmor::wire::Writer::to_fd(request_fd);
    velmor::wire::write_request(w, method, params, options, records.data(), static_cast<int>(records.size()));
    if (const int err = w.finish()) fail("cannot write the request (" + std::string(std::strerror(err)) + ")");
  } catch (const velmor::Error& e) {
    fail(e.what());
  }

  int progress[2];
  if (pipe2(progress, O_CLOEXEC) != 0) fail("cannot create a pipe");
  progress[0] = move_high(progress[0]);
  progress[1] = move_high(progress[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, request_fd, 3);
  posix_spawn_file_actions_adddup2(&actions, result_fd, 4);
  posix_spawn_file_actions_adddup2(&actions, progress[1], 5);
  const std::string path = worker_path();
  std::vector<std::string> args = {path, "--request-fd", "3", "--result-fd", "4", "--progress-fd", "5"};
  std::vector<char*> argv_worker;
  for (auto& a : args) argv_worker.push_back(a.data());
  argv_worker.push_back(nullptr);
  pid_t pid = 0;
  const int spawn_error = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv_worker.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(progress[1]);
  if (spawn_error != 0) fail("cannot start " + path + " (" + std::strerror(spawn_error) + ")");

  follow_progress(progress[0]);
  close(progress[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status)) {
    std::fprintf(stderr, "velmor-run: the worker was stopped by signal %d\n", WTERMSIG(status));
    return 128 + WTERMSIG(status);
  }
  if (WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "velmor-run: the worker failed with exit code %d\n", WEXITSTATUS(status));
    return WEXITSTATUS(status);
  }

  struct stat st;
  if (fstat(result_fd, &st) != 0) fail("cannot read the result");
  std::vector<std::uint64_t> bytes(static_cast<std::size_t>(st.st_size + 7) / 8);
  if (st.st_size > 0 && pread(result_fd, bytes.data(), static_cast<std::size_t>(st.st_size), 0) != st.st_size) {
    fail("cannot read the result");
  }
  velmor_result* result = nullptr;
  try {
    result = velmor::wire::read_result(bytes.data(), static_cast<std::uint64_t>(st.st_size));
  } catch (const velmor::Error& e) {
    fail(e.what());
  }
  const int result_status = result->status;
  // The files first: a reader of standard output that stops early (head)
  // must not keep them from being written.
  if (result_status == 0 && !tables_dir.empty()) write_tables(*result, tables, tables_dir);
  std::string text;
  pretty(result_json(*result), 0, text);
  text += '\n';
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
  if (result_status != 0) note_text_columns(texts, result->message_en);
  velmor_result_free(result);
  return result_status == 0 ? 0 : kExitStatus;
}
