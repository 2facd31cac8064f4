/* SPDX-License-Identifier: MIT */
/*
 * VornAPI: the host library's programming interface for extension modules.
 *
 * Plain C functions with C linkage, usable from C and C++. A module exports
 * `ext_main`, which the host calls once after loading it; there the module
 * describes its classes with `setup` and `addmess`. Everything else is
 * called from the handlers the module registered, above all "jsextension",
 * through which a module reaches scripts (see "A module's entry" below).
 *
 * Building a module against an installed host: `#include <vorn/vornapi.h>`
 * (or "vornapi.h"), then with CMake `find_package(vorn)` and link
 * `vorn::api`, or with `pkg-config --cflags --libs vornapi`; both bring the
 * engine's flags (mozjs-102) too. share/doc/vorn/examples/module/ holds a
 * module built both ways.
 *
 * Texts are zero-terminated bytes; names and paths are bytes as the file
 * system gives them. The host library calls modules, and is called by them,
 * on one thread at a time, the thread of the engine context concerned
 * (vorn's evalInContext() runs a context on a thread of its own while its
 * caller waits). A module's own threads must not call it. The host runs
 * threads of its own only to stat a walk's entries ahead of it (see
 * path_folderfileinfo) and to read ahead the folders of a tree being walked
 * (see path_frompathname); they touch nothing a module can reach, and
 * answer only through the path routines, on the caller's thread.
 */
#ifndef VORNAPI_H
#define VORNAPI_H

#include <stddef.h>
#include <stdint.h>

/* The engine's types, opaque here. */
#ifdef __cplusplus
struct JSContext;
class JSString;
#else
typedef struct JSContext JSContext;
typedef struct JSString JSString;
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Marks what a module exports, which is `ext_main`. Build modules with
 * hidden visibility (-fvisibility=hidden, as the example does), so nothing
 * else of theirs is exported. */
#if defined(_WIN32)
#define VORN_EXPORT __declspec(dllexport)
#else
#define VORN_EXPORT __attribute__((visibility("default")))
#endif

/* Ends the declaration of every routine of the host: in C++ they are
 * noexcept, as none lets an exception out (each fails as it says, out of
 * memory too). A routine a module gives the host (a handler, a release
 * routine, ext_main) must not let one out either: one that reaches the host
 * ends the process (std::terminate). */
#ifdef __cplusplus
#define VORN_NOTHROW noexcept
#else
#define VORN_NOTHROW
#endif

/* ---- a module's entry and the "jsextension" message -------------------
 *
 * A module is a shared library in one of the host's extensions folders.
 * vorn loads each `--extensions DIR`, then each folder of VORN_EXTENSIONS,
 * then the user's $XDG_DATA_HOME/vorn/extensions (else
 * ~/.local/share/vorn/extensions), /usr/local/lib/vorn/extensions (where
 * modules built against the installed package go: `cmake --install` and
 * `make install` of the example put them there) and last the package's own
 * lib/vorn/extensions; of two modules with one file name the earlier
 * folder's is loaded. A module file is refused (vorn exits with status 2
 * and says why) unless it, its folder, and what a link leads to, belong to
 * the user running vorn or to root and are not writable by group or others,
 * and every folder and link on the way to it from "/" belongs to that user
 * or to root and is writable by no one else or sticky. A module file that
 * is no regular file is refused too.
 * It exports, with C linkage,
 *
 *   VORN_EXPORT void ext_main(void);
 *
 * which the host calls once, right after loading the module and before any
 * script runs. There the module describes its classes with `setup` and
 * gives them messages with `addmess`. A library without `ext_main` fails to
 * load, and so does a module whose `setup` ran out of memory (vorn then
 * exits with status 2).
 *
 * A class that registers "jsextension" with the argument type VORN_A_RAW,
 *
 *   addmess(VORN_METHOD(my_jsextension), "jsextension", VORN_A_RAW,
 *           VORN_A_NOTHING);
 *
 * is called as
 *
 *   void *my_jsextension(void *receiver, JSContext *cx, JSObject *global);
 *
 * (in C, with `void *` for the two engine pointers) for every new global
 * object, before any script runs in it: the script's own global and each
 * one that newGlobal() makes. `receiver` is null, `cx` the engine context
 * the global belongs to (SpiderMonkey 102), `global` the new global. The
 * handler runs inside the global's realm, so it may define properties on
 * `global` at once (entering the realm again with JSAutoRealm does no
 * harm). The modules are told in the order they were loaded (by file name
 * within a folder), the classes of one module in the order `setup`
 * described them.
 *
 * The handler's result is not used by this host: return what it installed
 * (Folder returns its class prototype) or null.
 *
 * At the end of a run, once the last context is gone, vorn closes every
 * module (dlclose), the last loaded first, before it ends the process with
 * _exit: what a module gave atexit and the destructors of its static
 * objects run then, whether the script ran to its end, called quit() or
 * threw. (A module built with default visibility may export unique
 * symbols, which keep it loaded: build with hidden visibility.)
 *
 * On failure the handler chooses what happens, by the engine's pending
 * exception on `cx` when it returns:
 *   - left pending, it fails the global: the host tells no further module,
 *     and the global is not used. For the script's global vorn reports
 *     "module NAME failed to set up the global: MESSAGE" and exits with
 *     status 2; newGlobal() throws the exception to the script that called
 *     it. Do this when the global is of no use without the module.
 *   - cleared (JS_ClearPendingException), the global goes on without what
 *     the module could not install, and so do the modules after it. Folder
 *     does this: its script runs, without Folder.
 */

/* ---- the interface's version ------------------------------------------
 *
 * The interface has a version, major.minor. A new minor version only adds
 * to the interface: a module built against an older minor of the same
 * major keeps working on this host. A new major version may change what is
 * there; it comes with a new soname of the host library (libvornapi.so.0
 * for major 0), so a module built against another major does not load.
 *
 * A module that uses what a minor version added refuses a host too old for
 * it, first thing in ext_main:
 *
 *   VORN_EXPORT void ext_main(void) {
 *     if (vorn_api_require(VORN_API_VERSION)) return;
 *     setup(...);
 *   }
 */
#define VORN_API_VERSION_MAJOR 0
#define VORN_API_VERSION_MINOR 1
/* A version as one number, major first, so versions compare as numbers. */
#define VORN_API_VERSION_OF(major, minor) ((int32_t)(((major) << 16) | (minor)))
#define VORN_API_MAJOR(version) ((int32_t)(version) >> 16)
#define VORN_API_MINOR(version) ((int32_t)(version)&0xffff)
/* The version this header describes. */
#define VORN_API_VERSION \
  VORN_API_VERSION_OF(VORN_API_VERSION_MAJOR, VORN_API_VERSION_MINOR)

/* The version of the interface the host gives, as VORN_API_VERSION_OF
 * makes it. */
int32_t vorn_api_version(void) VORN_NOTHROW;

/* 0 when the host gives the interface at version `needed`: the same major,
 * and a minor at least as high. Otherwise nonzero: called in ext_main, it
 * fails the module's loading with the reason ("needs VornAPI 0.2; this
 * host gives 0.1"), which vorn reports before it exits with status 2, as
 * for any module that fails to load; called later, it posts the reason as
 * an error line. The module then returns from ext_main at once. */
short vorn_api_require(int32_t needed) VORN_NOTHROW;

/* ---- symbols ---------------------------------------------------------- */

/* An interned text. The host owns it and never releases it, so a pointer to
 * a symbol (and to its text) stays valid for the life of the process. */
typedef struct vorn_symbol {
  const char *s_name; /* zero-terminated text; always the first field */
} vorn_symbol;

/* The symbol for `text`; the same text always gives the same symbol. Never
 * null: when memory runs out the host stops, as newobject says. */
vorn_symbol *gensym(const char *text) VORN_NOTHROW;

/* ---- classes and objects ---------------------------------------------- */

typedef struct vorn_class vorn_class; /* opaque */

/* The header that begins every host object. */
typedef struct vorn_object {
  vorn_class *o_class;
} vorn_object;

/* A routine of a class: creation, release, menu or message handler. It is
 * stored untyped and called with the arguments its registration implies. */
typedef void *(*vorn_method)(void);

/* Casts a routine of any signature to vorn_method, through the generic
 * function type, in C and in C++:
 *   setup(&my_class, VORN_METHOD(my_new), VORN_METHOD(my_free), ...);
 * The host calls it back with the signature its registration implies, so
 * the routine must have that signature. */
#ifdef __cplusplus
#define VORN_METHOD(fn) \
  reinterpret_cast<vorn_method>(reinterpret_cast<void (*)(void)>(fn))
#else
#define VORN_METHOD(fn) ((vorn_method)(void (*)(void))(fn))
#endif

/* Argument type codes for `setup` and `addmess` lists, which end with
 * VORN_A_NOTHING. */
enum {
  VORN_A_NOTHING = 0, /* ends a list */
  VORN_A_RAW = 9,     /* untyped words: the handler gets them as they came */
};

/* Describes a class and writes its handle to `*cls`. `newfn` creates an
 * object (returns it), `freefn(obj)` is told before the object's memory goes
 * back; `size` is the object's size, header included (a smaller size gives
 * the header alone). The list of creation argument types that follows
 * `menufn` ends with VORN_A_NOTHING. Later `addmess` calls add to this
 * class.
 * This host makes no object of a module's class by itself, so it never
 * calls `newfn` or `menufn`: a module that makes its objects with
 * `newobject` (as Folder does) may pass null for both. `freefn` may be null
 * too: `freeobject` then just gives the memory back. When memory runs out
 * no class is made (`*cls` is null, later `addmess` calls are dropped) and
 * the loading of the module fails. */
void setup(vorn_class **cls, vorn_method newfn, vorn_method freefn, int32_t size,
           vorn_method menufn, short type, ...) VORN_NOTHROW;

/* Gives the class last described by `setup` the message `name`, handled by
 * `fn`. The argument type list ends with VORN_A_NOTHING. For VORN_A_RAW the
 * host calls `fn(receiver, word1, word2, ...)` with pointer-sized words. */
void addmess(vorn_method fn, const char *name, short type, ...) VORN_NOTHROW;

/* A new object of `cls`: the class's size, header first, every other byte
 * zero. Never null: when memory runs out (or `cls` is no class) the host
 * writes one fixed line on stderr ("vorn: out of memory") and ends the
 * process by SIGABRT. */
void *newobject(vorn_class *cls) VORN_NOTHROW;

/* Calls the class's release routine, then gives the object's memory back.
 * Null is ignored. */
void freeobject(void *obj) VORN_NOTHROW;

/* An object of class `cls` in the name space `ns`, made from eight
 * pointer-sized argument words; null when there is no such class, or when
 * memory runs out. */
void *object_new_imp(vorn_symbol *ns, vorn_symbol *cls, void *p1, void *p2, void *p3,
                     void *p4, void *p5, void *p6, void *p7, void *p8) VORN_NOTHROW;

/* Calls the method `meth` of `obj` with eight argument words and returns
 * its pointer-sized result; nonzero (and nothing done) when `obj` is null
 * or has no such method. */
void *object_method_imp(void *obj, vorn_symbol *meth, void *p1, void *p2, void *p3,
                        void *p4, void *p5, void *p6, void *p7, void *p8) VORN_NOTHROW;

/* Posts an error for `obj`: one line on stderr, "NAME: message", NAME being
 * the name of the module whose class made the object. Control characters
 * (the bytes below 0x20 but tab, 0x7f, and U+0080 to U+009F written as
 * UTF-8, the bytes 0xc2 0x80 to 0xc2 0x9f; newlines included) show as \x and
 * two lower-case hex digits of their number ("\x1b", "\x9b"), so a name from
 * the file system cannot break or rewrite the line; every other byte is
 * written as it is, a byte that is not UTF-8 too. */
void object_error(void *obj, const char *format, ...) VORN_NOTHROW
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

/* ---- the script property helper --------------------------------------- */

/* A row of a property table: the property's name, its small id and its
 * engine attribute flags. A table ends with a row whose name is null. */
typedef struct vorn_proprow {
  const char *name;
  int8_t tinyid;
  uint8_t flags;
} vorn_proprow;

/* Class "jsprophelper" in the name space "nobox", made with
 *   object_new_imp(gensym("nobox"), gensym("jsprophelper"),
 *                  engine context, property table, 0, 0, 0, 0, 0, 0).
 * The table must outlive the helper. Its method "jsidtoint", called with
 *   (engine context, property id, int32_t *tinyid, 0, 0, 0, 0, 0)
 * returns 0 and stores the small id of the row that names the property, and
 * a nonzero result (storing nothing) for an id the table does not hold.
 * A property id travels as the raw bits of the engine's property key
 * (JS::PropertyKey::asRawBits()) of the context passed with it. The helper
 * answers for any live context it is passed, not only the one it was made
 * with: it matches the property by its name in that context's runtime (on
 * a context's first call it pins the table's names there; where they cannot
 * be pinned, for want of memory, it gives no small id). It is made only when
 * the names can be pinned in the context it is made with; it forgets a
 * context when the embedder tells the host that the context ends. */

/* ---- paths and folders ------------------------------------------------ */

/* A path id names one entry of the file system while it is held (this
 * host gives ids back: see its additions at the end); ids run from 1 to
 * 0x7ffe. An id stands for a path of any length the file system allows:
 * the host opens it a part at a time, never by a text longer than the
 * kernel takes. Buffers hold VORN_PATH_MAX bytes; a path that does not fit
 * one is never cut: the routine writes "" and says so (path_topathname
 * fails with ENAMETOOLONG), and path_fullpathname gives it whole. */
#define PATH_NONE 0x7fff
#define VORN_PATH_MAX 2048 /* path buffers, terminator included */
#define VORN_NAME_MAX 512  /* file name buffers, terminator included */

typedef struct vorn_folder vorn_folder; /* opaque: an open walk */

/* Looks up the bare name `name` (no '/') breadth-first below the search
 * path's roots. 0 when found, with the folder's id in `*id`. */
short nameinpath(const char *name, short *id) VORN_NOTHROW;

/* The id of the existing entry at `pathname` (absolute, or relative to the
 * working folder; of any length). 0 on success, with the id in `*id` and the
 * canonical full path in `buf` (VORN_PATH_MAX bytes; "" when the path does
 * not fit it); nonzero, writing neither, for a missing entry or an empty
 * text. `buf` may be null. */
short path_frompathname(const char *pathname, short *id, char *buf) VORN_NOTHROW;

/* The full path of `id`, joined with `filename` unless that is empty, in
 * `buf` (VORN_PATH_MAX bytes). 0 on success; nonzero for an unknown id
 * (errno ENOENT) or a path too long for the buffer (ENAMETOOLONG); `buf`
 * then holds "". */
short path_topathname(short id, const char *filename, char *buf) VORN_NOTHROW;

/* A walk over the folder `id`; null when it is no folder or cannot be
 * opened, with errno telling why (EMFILE when out of file handles). */
vorn_folder *path_openfolder(short id) VORN_NOTHROW;

/* A four-character type code is a 32-bit number whose first character is
 * its most significant byte: "TEXT" is 0x54455854, "fold" 0x666f6c64. This
 * gives the code of the first four bytes of `text` (a constant in C++ for a
 * literal: VORN_TYPECODE("TEXT")). */
#define VORN_TYPECODE(text)                                                              \
  ((uint32_t)(unsigned char)(text)[0] << 24 | (uint32_t)(unsigned char)(text)[1] << 16 | \
   (uint32_t)(unsigned char)(text)[2] << 8 | (uint32_t)(unsigned char)(text)[3])

/* Delivers the walk's next entry ("." and ".." excepted): its four-character
 * type code in `*type` and its zero-terminated name in `name`
 * (VORN_NAME_MAX bytes); nonzero when an entry was delivered, 0 (writing
 * neither) when the walk has run out, and 0 again on later calls. `flags`
 * is 0. Either of `type` and `name` may be null: that part is then not
 * worked out, which suits a walk that only counts the entries.
 *
 * The code is 'fold' for a folder, else by the name's extension (0 for none
 * this host knows). A symbolic link is 'fold' when it leads to a folder,
 * else has the code of its own name, whatever its target is called; a link
 * that leads nowhere (dangling, or a loop) has 0, whatever its name. Telling
 * those apart takes one stat of the link, following it; so does an entry
 * whose kind the folder read does not give (DT_UNKNOWN). No other entry is
 * stat'ed for its code, and a null `type` saves those stats too. */
short path_foldernextfile(vorn_folder *folder, uint32_t *type, char *name,
                          short flags) VORN_NOTHROW;

/* Ends a walk and releases its handle. Null is ignored. */
void path_closefolder(vorn_folder *folder) VORN_NOTHROW;

/* The modification date of the entry `name` in the folder `id`, in host
 * seconds (Unix seconds here), in `*date`. 0 on success; nonzero with
 * `*date` = 0 when the entry cannot be read. */
short path_getfilemoddate(const char *name, short id, int64_t *date) VORN_NOTHROW;

/* ---- dates and memory ------------------------------------------------- */

/* A date in local time. */
typedef struct vorn_date {
  int32_t year;      /* e.g. 2026 */
  int32_t month;     /* 1 to 12 */
  int32_t day;       /* 1 to 31 */
  int32_t hour;      /* 0 to 23 */
  int32_t minute;    /* 0 to 59 */
  int32_t second;    /* 0 to 60 */
  int32_t weekday;   /* 0 (Sunday) to 6 */
  int32_t dayofyear; /* 1 to 366 */
} vorn_date;

/* The local date of `seconds` (host seconds, as path_getfilemoddate gives
 * them) in `*date`, every field filled; all fields zero for a date that
 * cannot be told (its year does not fit `year`). The time zone is the one
 * the process had at the first call (TZ, else the system's); later changes
 * are not seen. A null `date` is ignored. */
void systime_secondstodate(int64_t seconds, vorn_date *date) VORN_NOTHROW;

/* Copies `bytes` bytes from `src` to `dst` (source first); the two may
 * overlap. Nothing is copied for a count of 0 or less or a null pointer. */
void sysmem_copyptr(const void *src, void *dst, int32_t bytes) VORN_NOTHROW;

/* ---- this host's additions to the interface ---------------------------
 *
 * Beyond the routines above, which every host gives, this host has the
 * following. A module that uses them runs on this host only.
 */

/* Path ids given back. Each success of `nameinpath` or `path_frompathname`
 * gives the caller one hold on the id it writes; an open walk holds its id
 * too. `path_releaseid` drops one hold. With no hold and no open walk left
 * the id goes back to the host, which may give it to another path later
 * (the longest free id first). PATH_NONE, unknown ids and ids without a
 * hold are ignored. While the ids are all held, `nameinpath` and
 * `path_frompathname` fail with errno ENOSPC.
 *
 * An id keeps the identity (device and inode) of what its path named when
 * the id was made, and every open of it (`path_openfolder`, and
 * `path_getfilemoddate` with no walk open) follows no symbolic link below
 * the canonical path and checks that identity: when something else stands
 * there now the open fails with errno ESTALE. A path whose entry was
 * replaced gets a new id from `path_frompathname`; the old one stays with
 * its holders.
 *
 * A walk opened just after the id's lookup, or after a walk over it that
 * only counted (asked for no names) and was closed, may start from what the
 * host holds already: the descriptor the lookup opened, or the entries that
 * walk read (as names and types, up to 16 MB of them). It does so only
 * while the path names the id's folder, by one stat that follows links on
 * the way (so a link put in the path, leading to the same folder, then
 * fails nothing), and while that folder's change time is what it was before
 * it was read, at the open and again at the walk's first read (one fstat of
 * its descriptor; a folder that changed by then is read afresh), so the
 * walk delivers what a read at its first call would: any entry added,
 * removed, renamed or swapped, or a change of the folder's mode, moves that
 * time (entries are held only on local file systems, of folders whose
 * change time was older than the clock read before their stat, cut to the
 * file system's step, so that no change can share it). The path's stat is
 * left out when every path call since the last look at the path (the
 * lookup's, or the one of the open before the count) was on that walk, one
 * right after another, and the open comes within 2 ms of that look: one
 * call of a module (opening a Folder, counting it and starting its walk
 * over) is taken as one moment, and what its lookup found as still true at
 * its end. A module that looks an id up, or closes such a walk, in one of
 * its calls and opens it in a later one makes another path call between,
 * or waits that long; the check of the folder itself (its change time, at
 * the first read) is never left out. Closing a walk
 * that delivered names lets its folder go (its descriptor is closed on the
 * host's own threads, a few at a time, while they run).
 *
 * A walk of a tree (`path_frompathname` of a folder a walk delivered, for
 * each) is read ahead: once a lookup names a folder that the walk closed
 * last delivered, the host reads the folders that walk delivered after it,
 * each one's sub-folders right after it, on threads of its own, with the
 * stats of their entries when the walk before asked for them. A lookup of
 * such a folder takes the descriptor, the stat and the entries read (and
 * the stats, as path_folderfileinfo gives those made ahead) after one stat
 * of its path shows the same folder (device and inode) with the same change
 * time; else it looks the path up as any other. A lookup outside that tree
 * lets all of it go. The host holds at most 64 folders read ahead (fewer
 * under a low limit on open files).
 *
 * errno after a failure:
 *   nameinpath         ENOENT: no folder of that name (or no bare name);
 *                      EMFILE, ENFILE: out of file handles while opening a
 *                      folder it had to look in; ENOMEM; ENOSPC: no free id.
 *                      Only ENOENT means the name is not there.
 *   path_frompathname  ENOENT (and what the file system says), ENAMETOOLONG
 *                      (a part longer than a name may be, or a relative text
 *                      from a working folder whose path cannot be told),
 *                      ENOSPC, ENOMEM.
 *   path_openfolder    ENOENT (unknown id, or gone), ENOTDIR, ELOOP (a link
 *                      where the path has none: ENOTDIR when it is the last
 *                      part), ESTALE, EMFILE, ENFILE, ENOMEM, and what the
 *                      file system says. EMFILE, ENFILE and ENOMEM pass; the
 *                      others stay.
 *
 * The search path: `nameinpath` does not look inside the kernel's own file
 * systems (proc, sysfs, cgroup, debugfs, devpts and the like), though it
 * finds a folder that is such a mount by its name. What it has listed it
 * remembers for the life of the process, so a name that is not there costs
 * one pass; a folder made later inside a folder already listed is not seen
 * by later searches. A candidate is opened from its folder without following
 * links, and its id is that of the folder opened. */
void path_releaseid(short id) VORN_NOTHROW;

/* The canonical full path of `id`, whatever its length: the number of its
 * bytes (the terminator not counted), 0 for an unknown id. The path and its
 * terminator are written to `buf` only when its `size` bytes hold them
 * both, so a caller asks with a null `buf` first for the size to make. */
size_t path_fullpathname(short id, char *buf, size_t size) VORN_NOTHROW;

/* What one stat of an entry tells. A structure a module passes to the host
 * begins with its own size: the caller sets `info_size` to
 * sizeof(vorn_fileinfo) as its header has it, and the host fills no more
 * than that many bytes (leaving `info_size` as it was). Fields are only ever
 * added at the end, so a module built against an earlier header, whose
 * structure is shorter, gets the fields it knows and nothing is written
 * past them; an `info_size` below sizeof(uint32_t) (one that cannot hold
 * itself) is refused with errno EINVAL and nothing is written.
 *
 * The modification time is its second and the nanoseconds within it, as
 * the file system keeps them: every second a file system can store (any
 * int64_t, before 1677 and past 2262 included) is told exactly. */
typedef struct vorn_fileinfo {
  uint32_t info_size;    /* set by the caller: the size of its structure */
  uint32_t modtime_nsec; /* nanoseconds of the modification second, 0 to 999999999 */
  int64_t moddate;       /* the modification second: host seconds (Unix seconds) */
  int64_t size;          /* bytes */
  uint64_t device;       /* the device of the file system that holds it (st_dev) */
  uint64_t inode;        /* its inode there (st_ino): with `device`, its identity */
} vorn_fileinfo;

/* Nonzero when the entry `folder` delivered last is a symbolic link; told
 * by the folder read where the file system says so, else by one lstat. 0
 * before the first entry, after a call that delivered none, and for null. */
short path_folderislink(vorn_folder *folder) VORN_NOTHROW;

/* The stat of the entry `folder` delivered last, following a link (the link
 * itself when dangling), made in the walk's own folder: 0 with `*info`
 * filled; nonzero with `*info` zero (but for `info_size`) when it cannot be
 * read, before the first entry, after a call that delivered none (the walk
 * ran out), and for a null `folder`. From a walk's first call on, the host
 * reads the folder a little ahead of the entry it delivers and makes the
 * stats of the entries to come on threads of its own, so each is ready when
 * asked for. Such a stat is made at most a second before it is first asked
 * for (an older one is made again then), and no earlier than the walk's call
 * for the stat of an entry at most 1,088 entries before it; it may so be
 * older than the delivery of the entry itself. Every routine is still
 * called, and answers, on the caller's thread alone. The same holds for
 * path_getfileinfo and path_getfilemoddate of an entry an open walk
 * delivered last. */
short path_folderfileinfo(vorn_folder *folder, vorn_fileinfo *info) VORN_NOTHROW;

/* The stat of the entry `name` in the folder `id`, as path_folderfileinfo
 * gives it (following a link, the link itself when dangling), or of the
 * folder itself for the name "": what path_getfilemoddate reads, whole. It
 * is made in the folder the id was made for (see path ids above), also
 * after every walk over it has moved on or closed. 0 with `*info` filled;
 * nonzero with `*info` zero (but for `info_size`) when the entry cannot be
 * read (errno says why: ENOENT when it is gone), for an unknown id and for a
 * null `name`. */
short path_getfileinfo(const char *name, short id, vorn_fileinfo *info) VORN_NOTHROW;

/* ---- script strings and host bytes -------------------------------------
 *
 * Names and paths are bytes, which need not be UTF-8; a script's strings
 * are UTF-16. These two conversions are the ones Folder and vorn use for
 * every name, so a name a module gives a script, and a string a script
 * gives back, name the same file. Bytes that are valid UTF-8 become their
 * characters; each byte that does not begin a valid sequence becomes the
 * lone surrogate U+DC00 + byte (U+DC80 to U+DCFF, only for bytes 0x80 and
 * up), as Python's file interfaces do, and those surrogates become their
 * bytes again on the way back. The empty string and the empty text
 * correspond, and so do a zero character and a zero byte.
 *
 * `cx` is the engine context of the calling thread, in a realm (as in a
 * native or the "jsextension" handler). */

/* The script string of the `length` bytes at `bytes`; null when memory runs
 * out, which is reported on `cx` as the engine reports it. */
JSString *jsstring_frombytes(JSContext *cx, const char *bytes,
                             size_t length) VORN_NOTHROW;

/* Flags of jsstring_tobytes. VORN_TOBYTES_NAME refuses a zero character
 * (EINVAL): the bytes go to a call that takes zero-terminated text, where
 * the zero would end the name and name another file. VORN_TOBYTES_SHOWN
 * writes U+FFFD (as UTF-8) for a lone surrogate that stands for no byte,
 * for text that is only shown, instead of refusing it. */
#define VORN_TOBYTES_NAME 1
#define VORN_TOBYTES_SHOWN 2

/* The bytes of `str`, followed by a zero byte, in memory of the engine's:
 * release it with JS_free(cx, p) (or keep it in a JS::UniqueChars). Their
 * number (without the zero) in `*length` when `length` is not null. Null
 * with errno telling why:
 *   EILSEQ  `str` holds a lone surrogate outside U+DC80 to U+DCFF, which
 *           stands for no byte (not with VORN_TOBYTES_SHOWN);
 *   EINVAL  `str` holds a zero character and `flags` has VORN_TOBYTES_NAME;
 *   ENOMEM  out of memory, reported on `cx` as the engine reports it.
 * Only ENOMEM leaves `cx` with anything to clear. */
char *jsstring_tobytes(JSContext *cx, JSString *str, size_t *length,
                       int flags) VORN_NOTHROW;

/* ---- for a person at the keyboard --------------------------------------
 *
 * The message "jswarnings". A class that registers it with VORN_A_RAW,
 *
 *   addmess(VORN_METHOD(my_jswarnings), "jswarnings", VORN_A_RAW,
 *           VORN_A_NOTHING);
 *
 * is called as my_jswarnings(receiver, JSContext *cx, JSObject *global),
 * receiver null, after "jsextension", for each global whose scripts the
 * user wants warned of likely mistakes: with vorn --warnings every global,
 * and at the REPL the REPL's global and every one made after it (a global
 * may be told more than once; the second time asks nothing new). The call
 * comes inside the global's realm. The module may then watch that global's
 * scripts and say what looks wrong on stderr through object_error, once
 * for each mistake; without the message it says nothing, so a host that
 * never sends it gets a module that keeps quiet. A failure is the module's
 * to clear: the global goes on as before.
 *
 * How vorn shows a value (the REPL's results, console.log): an object as
 * its own enumerable properties under its class name, running none of its
 * getters. An object whose prototype has a method under the symbol
 * Symbol.for("vorn.inspect") is shown by what that method gives instead:
 * called with the object as `this` and no arguments, it returns an object
 * whose own enumerable properties are shown under the first object's class
 * name (anything else: the object is shown as usual). It should read only
 * what costs nothing: Folder gives pathname, count, index and end, so that
 * showing one steps no walk and looks up no date. */

#ifdef __cplusplus
}
#endif

#endif /* VORNAPI_H */
