// SPDX-License-Identifier: MIT
// The REPL's entries kept between sessions: one file, a line an entry
// (newlines and backslashes in an entry escaped), mode 0600, the newest
// entries within a bound. Needs neither the engine nor the line editor.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace vorn {

// The file, from the environment's values (null when unset): VORN_HISTORY
// when set ("" when it is empty: no file), else vorn/history below
// XDG_STATE_HOME (when absolute), else .local/state/vorn/history below
// HOME (when absolute); "" when there is none.
std::string history_path(const char *vorn_history, const char *xdg_state_home,
                         const char *home);

// The folder below which the default file's folders may be made: the
// base of XDG_STATE_HOME or HOME that history_path used; "" for a file the
// user named.
std::string history_base(const char *vorn_history, const char *xdg_state_home,
                         const char *home);

// An entry as one line of the file, and back.
std::string history_escape(const std::string &entry);
std::string history_unescape(const std::string &line);

// The newest of `entries` (oldest first) that keep within the bounds, in
// their order: at most max_entries of them and max_bytes of file, none
// longer than max_entry_bytes.
std::vector<std::string> history_kept(const std::vector<std::string> &entries);

class history_file {
 public:
  static constexpr size_t max_entries = 1000;
  static constexpr size_t max_entry_bytes = 64 << 10;
  static constexpr size_t max_bytes = 1 << 20;

  history_file() = default;
  history_file(const history_file &) = delete;
  history_file &operator=(const history_file &) = delete;
  ~history_file();

  // Opens the file at `path`, made if missing (with the folders from
  // `base` down when `base` is not empty), and reads its entries. Used
  // only when it is a regular file of the effective user's, in a folder no
  // one else can write when vorn made the way there (nor below a base not
  // the user's own: under sudo -E the user's home is left alone); a file
  // others could read is made 0600. False with the reason otherwise.
  bool open(const std::string &path, const std::string &base, std::string &why);

  // The entries read, oldest first, within the bounds.
  const std::vector<std::string> &entries() const { return entries_; }

  // Appends `entry` (an entry longer than max_entry_bytes is not kept, nor
  // one the same as the entry before it);
  // when the file has grown to twice its bound it is written anew with
  // the newest entries. False with the reason when the write failed; the
  // file is then left alone.
  bool add(const std::string &entry, std::string &why);

 private:
  bool rewrite();
  bool same_file() const;

  std::string path_;
  int fd_ = -1;
  size_t size_ = 0;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  std::vector<std::string> entries_;
};

}  // namespace vorn
