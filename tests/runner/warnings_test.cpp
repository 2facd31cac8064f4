// SPDX-License-Identifier: MIT
// --warnings: a script that reads a property a Folder does not have is
// told, once per name, with the name it most likely meant; without the
// option the same script runs silent, and with it the Folder works as
// ever (the REPL's warnings are in repl_test.cpp).
#include <gtest/gtest.h>

#include "runner_test.h"
#include "vorn_run.h"

namespace {

using vorn_test::run_result;
using vorn_test::temp_dir;

// Reads names a Folder lacks, one twice, then what every object is asked
// (JSON, a promise's then, instanceof, an assigned property), in this
// global, a new one and a second context.
const char *const script =
    "var f = new Folder(scriptArgs[0]); f.next();\n"
    "var total = f.fileSize + f.fileSize;\n"
    "print(total, f.fileName, f.Size, f.typ, f.zzzzzzzzzz);\n"
    "print(JSON.stringify(f), f instanceof Object, f instanceof Folder, String(f));\n"
    "f.mine = 3; print(f.mine, Object.keys(f));\n"
    "Promise.resolve(f).then(g => print(g === f));\n"
    "newGlobal().eval('new Folder(\"' + scriptArgs[0] + '\").lenght');\n"
    "evalInContext('new Folder(\"' + scriptArgs[0] + '\").extention');\n";

const char *const out =
    "NaN undefined undefined undefined undefined\n"
    "{} true true [object Folder]\n"
    "3 mine\n"
    "true\n";

TEST(warnings, name_what_was_meant_once_per_name) {
  temp_dir dir;
  dir.write("a.txt", "");
  run_result r = vorn_test::run_script(dir, script, {dir.path()});
  runner_test::expect_run(r, 0, out, "");

  r = vorn_test::run_vorn({"--warnings", dir.write("s.js", script), dir.path()});
  runner_test::expect_run(
      r, 0, out,
      "^folder: a Folder has no property \"fileSize\" \\(did you mean filesize\\?\\)\n"
      "folder: a Folder has no property \"fileName\" \\(did you mean filename\\?\\)\n"
      "folder: a Folder has no property \"Size\" \\(did you mean filesize\\?\\)\n"
      "folder: a Folder has no property \"typ\" \\(did you mean filetype\\?\\)\n"
      "folder: a Folder has no property \"zzzzzzzzzz\" \\(it has end, filename, "
      "filetype, "
      "extension, typelist, index, count, pathname, moddate, islink, filesize, modtime"
      "[a-z, ]*\\)\n"
      "folder: a Folder has no property \"lenght\" \\(it has end, [a-z, ]*\\)\n"
      "folder: a Folder has no property \"extention\" \\(did you mean "
      "extension\\?\\)\n$");
}

}  // namespace
