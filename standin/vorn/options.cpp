// SPDX-License-Identifier: MIT
#include "options.h"

namespace vorn {

namespace {

// Options that take a value, as "--name VALUE" or "--name=VALUE".
bool take_value(const std::vector<std::string> &argv, size_t &i, const std::string &name,
                std::string &value, parsed_options &result) {
  // Callers have already matched the argument, so it is either the bare name or begins with the
  // name and "=".
  const std::string &arg = argv[i];
  if (arg == name) {
    if (i + 1 >= argv.size()) {
      result.error = "option " + name + " needs an argument";
      return false;
    }
    // The next argument is taken whatever it looks like: "--path --help" names a folder "--help".
    // Moving i onto the value keeps the caller's loop from reading it as an option.
    value = argv[++i];
    return true;
  }
  // For "--path=lib" this cuts 7 characters and leaves "lib"; "--path=" gives an empty value.
  value = arg.substr(name.size() + 1);  // after "name="
  return true;
}

// A count of megabytes: digits only, at least 1.
bool parse_megabytes(const std::string &text, size_t &mb) {
  // Nine digits at most, 999999999, fit an unsigned long even of 32 bits, so stoul cannot throw.
  // The digits test also refuses the signs and leading spaces stoul would accept.
  if (text.empty() || text.size() > 9 ||
      text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  mb = std::stoul(text);
  // Refuses "0" and "000"; mb has been overwritten by then, so a caller must not use it after
  // false.
  return mb > 0;
}

// The "=" is part of the comparison, so "--paths" does not pass for "--path" and ends up as an
// unknown option.
bool has_value_form(const std::string &arg, const std::string &name) {
  return arg == name || arg.compare(0, name.size() + 1, name + "=") == 0;
}

}  // namespace

parsed_options parse_options(const std::vector<std::string> &argv) {
  // The failing paths below set only the error and leave `what` as it was made. The caller
  // switches on `what`, so its initial value has to be the one for a usage error.
  parsed_options result;
  options &o = result.opts;
  size_t i = 0;
  // The index outlives the loop: afterwards it stands at the script's name, or at the end when
  // there is none.
  for (; i < argv.size(); ++i) {
    const std::string &arg = argv[i];
    std::string value;
    if (arg == "--") {
      // Steps over the "--" itself, so that "vorn -- -x.js" runs the script "-x.js".
      ++i;
      break;
    }
    if (arg == "--help" || arg == "-h") {
      // Returns at once: arguments after it are not looked at, while a mistake before it has
      // already been reported instead.
      result.what = command::help;
      return result;
    }
    if (arg == "--version") {
      result.what = command::version;
      return result;
    }
    if (has_value_form(arg, "--path")) {
      if (!take_value(argv, i, "--path", value, result)) return result;
      // Repeated options add up in the order given, which search_roots and extension_folders keep
      // as the order of the folders.
      o.paths.push_back(value);
    } else if (has_value_form(arg, "--extensions")) {
      if (!take_value(argv, i, "--extensions", value, result)) return result;
      o.extensions.push_back(value);
    } else if (arg == "-i") {
      o.interactive = true;
    } else if (arg == "--warnings") {
      o.warnings = true;
    } else if (has_value_form(arg, "--max-heap")) {
      if (!take_value(argv, i, "--max-heap", value, result)) return result;
      // Given more than once, the last --max-heap counts, unlike the folder options, which
      // collect.
      if (!parse_megabytes(value, o.max_heap_mb)) {
        result.error =
            "option --max-heap needs a number of megabytes, not '" + value + "'";
        return result;
      }
    } else if (arg == "-e") {
      // Only the bare "-e" gets here, so its code is always the next argument; "-e=CODE" is an
      // unknown option.
      if (!take_value(argv, i, "-e", value, result)) return result;
      o.code = value;
      // From the code, where take_value left the index, to the first argument after it. All that
      // follows goes to the script, even what looks like an option, so -i has to stand before -e
      // to have an effect.
      ++i;
      o.args.assign(argv.begin() + i, argv.end());
      result.what = command::run;
      return result;
    } else if (arg.size() > 1 && arg[0] == '-') {
      // A lone "-" is too short to get here; it falls to the next branch and becomes the script
      // name that stands for standard input.
      result.error = "unknown option " + arg;
      return result;
    } else {
      break;
    }
  }
  if (i < argv.size() && argv[i].empty()) {
    // Not taken as "no script" (standard input, the REPL): `vorn "$UNSET"`.
    result.error = "the script name is empty";
    return result;
  }
  result.what = command::run;
  // With no name the script stays empty, and the caller chooses between the REPL and standard
  // input.
  if (i >= argv.size()) return result;
  o.script = argv[i];
  // Options end at the script's name: "vorn --path lib a.js -i x" gives the script "a.js" the
  // arguments "-i" and "x".
  o.args.assign(argv.begin() + i + 1, argv.end());
  return result;
}

// Used both at the head of the help and before the hint after a usage error. Both put their text
// straight after it, so it must end with a newline.
std::string usage_line() {
  return "usage: vorn [--path DIR]... [--extensions DIR]... [--max-heap MB] "
         "[--warnings]\n"
         "            [-i] [-e CODE | SCRIPT | -] [ARGS...]\n";
}

// Much of this restates rules coded elsewhere and has to change with them: the order of module
// folders in extension_folders, the search path in search_roots, the history file's place in
// history_path, and the exit statuses.
std::string help_text() {
  return usage_line() +
         "Runs a JavaScript file (or CODE, or standard input) with the extension\n"
         "modules loaded. With no script on a terminal, or with -i, it reads\n"
         "entries and shows the value of each (the REPL); .help lists what it\n"
         "takes, .exit or Ctrl-D leaves.\n"
         "\n"
         "  --path DIR        add DIR to the search path, after the script's folder\n"
         "  --extensions DIR  load the extension modules of DIR too, before those\n"
         "                    of the default folders; may be given more than once\n"
         "  --max-heap MB     cap the script heap at MB megabytes (by default\n"
         "                    it may grow to the machine's memory, at most 4 GB;\n"
         "                    under ulimit -v or a cgroup's limit, less than half\n"
         "                    of what that leaves)\n"
         "  --warnings        warn of likely mistakes on stderr, such as reading a\n"
         "                    property a Folder does not have (the REPL always does)\n"
         "  -e CODE           run CODE instead of a script file\n"
         "  -i                the REPL after the script (or CODE), in its global\n"
         "  -                 read the script from standard input (also when no\n"
         "                    script is named and standard input is a pipe or file)\n"
         "  --                end the options; the next argument is the script\n"
         "  -h, --help        show this text\n"
         "  --version         show the version\n"
         "\n"
         "ARGS are the script's, in the array scriptArgs. new Folder(\"./name\")\n"
         "opens the folder name of the working folder; a bare name (no \"/\") is\n"
         "first searched for below the script's folder, the --path folders and\n"
         "VORN_PATH, a colon-separated list of folders (a name that is nowhere\n"
         "costs a walk of all of them). VORN_EXTENSIONS, colon-separated too,\n"
         "lists module folders loaded after the --extensions folders. The default\n"
         "folders follow: the user's ($XDG_DATA_HOME/vorn/extensions, else\n"
         "~/.local/share/vorn/extensions), /usr/local/lib/vorn/extensions, then\n"
         "the package's own. Of two modules with the same file name, the one in\n"
         "the earlier folder is loaded; a module file others could change is\n"
         "refused.\n"
         "\n"
         "Globals besides the engine's own: print(...), printErr(...),\n"
         "console.log(...) (and .info, .debug; .error and .warn to stderr),\n"
         "scriptArgs, quit([status]), load(file...), readFile(path) (text),\n"
         "readFile(path, \"binary\") (a Uint8Array), readFile(path, mode, offset,\n"
         "length) (a part), getenv(name), newGlobal(), evalInContext(code) (code\n"
         "run in a second engine context on a thread of its own, the caller\n"
         "waiting; its value as a string), gc(), isatty(fd) (whether descriptor\n"
         "fd, 1 for stdout, is a terminal) and escapeControls(text) (its control\n"
         "characters as \\xHH, as vorn's own messages show them). A name that is\n"
         "not UTF-8 reads as lone surrogates U+DC80 to U+DCFF, which print and\n"
         "every message write back as those bytes.\n"
         "\n"
         "The REPL: Tab completes names (after a dot, properties), Up and Down\n"
         "recall entries, also of earlier sessions ($XDG_STATE_HOME/vorn/history,\n"
         "else ~/.local/state/vorn/history; VORN_HISTORY=FILE names another file,\n"
         "VORN_HISTORY= keeps none). Ctrl-C clears the line, or stops the entry\n"
         "that runs, the session kept; twice on an empty line it leaves. Running\n"
         "a script, Ctrl-C stops it and vorn ends as interrupted (status 130)\n"
         "once its objects are finalized; a second Ctrl-C before the first could\n"
         "stop anything ends it at once.\n"
         "\n"
         "Exit status: 0 on success (and at .exit), the status given to quit(),\n"
         "1 on an uncaught exception, out of memory, when output cannot be\n"
         "written or the REPL cannot read its input, 2 on a usage error, an\n"
         "unreadable script or a module that fails to load; ended by SIGINT\n"
         "(130) at Ctrl-C.\n";
}

}  // namespace vorn
