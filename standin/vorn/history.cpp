// SPDX-License-Identifier: MIT
#include "history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "vorn_text.h"

namespace vorn {

namespace {

// Null (an unset variable), an empty value and a relative path all give false, so callers fall
// through to their next choice.
bool absolute(const char *path) { return path && path[0] == '/'; }

// Makes the folders of `path` below `base`, each 0700.
bool make_folders(const std::string &base, const std::string &path, std::string &why) {
  struct stat st;
  // A state folder named but missing is made where the user may make it.
  std::string parent = base.substr(0, std::max<size_t>(base.rfind('/'), 1));
  // Only the last part of the base is made, and only in a folder the effective user owns; for
  // /home/u/state that is /home/u. The result of mkdir is not looked at, because the stat that
  // follows reports a base still missing.
  if (stat(base.c_str(), &st) != 0 && errno == ENOENT && stat(parent.c_str(), &st) == 0 &&
      st.st_uid == geteuid())
    mkdir(base.c_str(), 0700);
  if (stat(base.c_str(), &st) != 0) {
    why = base + ": " + std::strerror(errno);
    return false;
  }
  if (st.st_uid != geteuid()) {
    why = base + " is not the user's own";
    return false;
  }
  std::string folder = path.substr(0, path.rfind('/'));
  // Each turn makes one more level. With base /home/u and folder /home/u/.local/state/vorn it
  // makes /home/u/.local, then /home/u/.local/state; then find gives npos, the part is the whole
  // folder, and the loop ends.
  for (size_t at = base.size(); at != std::string::npos && at < folder.size();) {
    at = folder.find('/', at + 1);
    std::string part = folder.substr(0, at);
    // EEXIST also comes back for something that is not a folder; the next mkdir below it or the
    // lstat after the loop catches that.
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      why = part + ": " + std::strerror(errno);
      return false;
    }
  }
  // The folder the file is in, which vorn may just have made: the user's,
  // not a link, and no one else's to change.
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & (S_IWGRP | S_IWOTH))) {
    why = folder + " is not a folder that only the user can change";
    return false;
  }
  return true;
}

}  // namespace

std::string history_path(const char *vorn_history, const char *xdg_state_home,
                         const char *home) {
  if (vorn_history) return vorn_history;
  if (absolute(xdg_state_home)) return std::string(xdg_state_home) + "/vorn/history";
  if (absolute(home)) return std::string(home) + "/.local/state/vorn/history";
  return "";
}

std::string history_base(const char *vorn_history, const char *xdg_state_home,
                         const char *home) {
  // The tests and their order must match history_path: make_folders starts cutting the path at
  // base.size(), so the base has to be the beginning of that path.
  if (vorn_history) return "";
  if (absolute(xdg_state_home)) return xdg_state_home;
  if (absolute(home)) return home;
  return "";
}

std::string history_escape(const std::string &entry) {
  std::string line;
  for (char c : entry) {
    // The backslash itself is doubled so that a backslash followed by the letter n in an entry
    // stays distinct from an escaped newline when read back.
    if (c == '\\')
      line += "\\\\";
    else if (c == '\n')
      line += "\\n";
    else
      line += c;
  }
  return line;
}

std::string history_unescape(const std::string &line) {
  std::string entry;
  for (size_t i = 0; i < line.size(); ++i) {
    // A backslash that ends the line has nothing to escape and is kept as it is. Before any
    // character but n, the backslash is dropped and the character kept.
    if (line[i] == '\\' && i + 1 < line.size()) {
      ++i;
      entry += line[i] == 'n' ? '\n' : line[i];
    } else {
      entry += line[i];
    }
  }
  return entry;
}

std::vector<std::string> history_kept(const std::vector<std::string> &entries) {
  using file = history_file;
  std::vector<std::string> kept;
  size_t bytes = 0;
  // Walks from the newest entry back, so that the oldest are the ones dropped. The test comes
  // before the decrement, which lets index 0 be visited too.
  for (size_t i = entries.size(); i-- > 0 && kept.size() < file::max_entries;) {
    // An overlong entry is passed over, but one that breaks the total below ends the walk, so no
    // older entry slips in behind it.
    if (entries[i].size() > file::max_entry_bytes) continue;
    // Counted as it stands in the file, escaped and with its newline, since max_bytes bounds the
    // file.
    size_t line = history_escape(entries[i]).size() + 1;
    if (bytes + line > file::max_bytes) break;
    bytes += line;
    kept.push_back(entries[i]);
  }
  return {kept.rbegin(), kept.rend()};
}

history_file::~history_file() {
  if (fd_ >= 0) close(fd_);
}

bool history_file::open(const std::string &path, const std::string &base,
                        std::string &why) {
  path_ = path;
  if (!base.empty() && !make_folders(base, path, why)) return false;
  // One descriptor serves for reading now and appending later. O_NOFOLLOW makes the open fail when
  // the last part of the path is a link.
  fd_ = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) {
    why = path + ": " + std::strerror(errno);
    return false;
  }
  // Asked of the open descriptor, not of the path, so the file checked is the file used.
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    why = path + " is not a file of the user's own";
    close(fd_);
    fd_ = -1;
    return false;
  }
  if ((st.st_mode & 077) && fchmod(fd_, 0600) != 0) {
    why = path + ": " + std::strerror(errno);
    return false;
  }
  // Remembered for same_file, which tells by them whether the path still names the file held open.
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  // Only its end is read when it has grown far past its bound.
  off_t from = st.st_size > off_t(8 * max_bytes) ? st.st_size - off_t(8 * max_bytes) : 0;
  std::string text(static_cast<size_t>(st.st_size - from), '\0');
  text.resize(vorn_read_at(fd_, text.data(), text.size(), from));
  // The size of the whole file, not of the part read, since the rewrite thresholds are about the
  // file.
  size_ = static_cast<size_t>(st.st_size);
  std::vector<std::string> read;
  // If the part read has no newline, npos + 1 wraps to 0 and the loop below finds no whole line,
  // so nothing is taken.
  size_t start = from ? text.find('\n') + 1 : 0;  // past a part of a line
  for (size_t end;
       start < text.size() && (end = text.find('\n', start)) != std::string::npos;
       start = end + 1)
    read.push_back(history_unescape(text.substr(start, end - start)));
  entries_ = history_kept(read);
  // Fewer kept than read means some were over a bound. A rewrite that fails is no error here: the
  // old file stays open and usable.
  if (size_ > 2 * max_bytes || entries_.size() < read.size()) rewrite();
  return true;
}

bool history_file::same_file() const {
  struct stat st;
  return lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
}

// The kept entries to a new file, put in the old one's place at once, so
// that a run that stops halfway loses nothing.
bool history_file::rewrite() {
  // Trimmed in memory first, so the bound holds there even when writing the file fails.
  entries_ = history_kept(entries_);
  std::string text;
  for (const std::string &entry : entries_) text += history_escape(entry) + '\n';
  std::string temp = path_ + ".XXXXXX";
  // Made beside the old file, as rename cannot cross file systems. O_APPEND is needed because this
  // descriptor becomes fd_ for later adds.
  int fd = mkostemp(temp.data(), O_CLOEXEC | O_APPEND);
  if (fd < 0) return false;
  struct stat st;
  // The rename comes last: until it succeeds the old file is untouched, and fd_, dev_, ino_ and
  // size_ still describe it.
  if (!vorn_write_all(fd, text.data(), text.size()) || fstat(fd, &st) != 0 ||
      rename(temp.c_str(), path_.c_str()) != 0) {
    close(fd);
    unlink(temp.c_str());
    return false;
  }
  close(fd_);
  fd_ = fd;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  size_ = text.size();
  return true;
}

// With no file open this returns true, so after a failed write, which sets fd_ to -1, later
// entries raise no further reports.
bool history_file::add(const std::string &entry, std::string &why) {
  // An entry recalled and run again is kept once, as the editor keeps it.
  if (fd_ < 0 || entry.size() > max_entry_bytes ||
      (!entries_.empty() && entries_.back() == entry))
    return true;
  // Goes in before the write, because rewrite builds the new file from entries_ alone.
  entries_.push_back(entry);
  // Another session may have written it anew: append to what is there now.
  if (!same_file()) {
    // There is no O_CREAT, so a file that was removed is not made again; the old descriptor then
    // stays in use.
    int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) {
      close(fd_);
      fd_ = fd;
      dev_ = st.st_dev;
      ino_ = st.st_ino;
      size_ = static_cast<size_t>(st.st_size);
    } else if (fd >= 0) {
      close(fd);
    }
  }
  std::string line = history_escape(entry) + '\n';
  bool written = vorn_write_all(fd_, line.data(), line.size());
  size_ += line.size();
  // A rewrite leaves at most max_bytes, so at least as much again must be appended before the next
  // one.
  if (written && size_ > 2 * max_bytes) written = rewrite();
  if (written) return true;
  why = path_ + ": " + std::strerror(errno);
  close(fd_);
  fd_ = -1;
  return false;
}

}  // namespace vorn
