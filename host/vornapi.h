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
 * system gives them. The host library takes no locks: it calls modules,
 * and is called by them, on one thread at a time, the thread of the engine
 * context concerned (vorn's evalInContext() runs a context on a thread of
 * its own while its caller waits). A module's own threads must not call it.
 */
#ifndef VORNAPI_H
#define VORNAPI_H

#include <stdint.h>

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

/* ---- a module's entry and the "jsextension" message -------------------
 *
 * A module is a shared library in one of the host's extensions folders
 * (for vorn: lib/vorn/extensions of its prefix, or `--extensions DIR`). It
 * exports, with C linkage,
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

/* ---- symbols ---------------------------------------------------------- */

/* An interned text. The host owns it and never releases it, so a pointer to
 * a symbol (and to its text) stays valid for the life of the process. */
typedef struct vorn_symbol {
  const char *s_name; /* zero-terminated text; always the first field */
} vorn_symbol;

/* The symbol for `text`; the same text always gives the same symbol. Never
 * null: when memory runs out the host stops, as newobject says. */
vorn_symbol *gensym(const char *text);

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
 * too: `freeobject` then just gives the memory back. When memory runs out no class is
 * made
 * (`*cls` is null, later `addmess` calls are dropped) and the loading of the
 * module fails. */
void setup(vorn_class **cls, vorn_method newfn, vorn_method freefn, int32_t size,
           vorn_method menufn, short type, ...);

/* Gives the class last described by `setup` the message `name`, handled by
 * `fn`. The argument type list ends with VORN_A_NOTHING. For VORN_A_RAW the
 * host calls `fn(receiver, word1, word2, ...)` with pointer-sized words. */
void addmess(vorn_method fn, const char *name, short type, ...);

/* A new object of `cls`: the class's size, header first, every other byte
 * zero. Never null: when memory runs out (or `cls` is no class) the host
 * writes one fixed line on stderr ("vorn: out of memory") and ends the
 * process by SIGABRT. */
void *newobject(vorn_class *cls);

/* Calls the class's release routine, then gives the object's memory back.
 * Null is ignored. */
void freeobject(void *obj);

/* An object of class `cls` in the name space `ns`, made from eight
 * pointer-sized argument words; null when there is no such class, or when
 * memory runs out. */
void *object_new_imp(vorn_symbol *ns, vorn_symbol *cls, void *p1, void *p2, void *p3,
                     void *p4, void *p5, void *p6, void *p7, void *p8);

/* Calls the method `meth` of `obj` with eight argument words and returns
 * its pointer-sized result; nonzero (and nothing done) when `obj` is null
 * or has no such method. */
void *object_method_imp(void *obj, vorn_symbol *meth, void *p1, void *p2, void *p3,
                        void *p4, void *p5, void *p6, void *p7, void *p8);

/* Posts an error for `obj`: one line on stderr, "NAME: message", NAME being
 * the name of the module whose class made the object. Control bytes (below
 * 0x20, and 0x7f, newlines included) show as \xHH (lower-case hex), so a
 * name from the file system cannot break or rewrite the line; every other
 * byte is written as it is. */
void object_error(void *obj, const char *format, ...)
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
 * 0x7ffe. */
#define PATH_NONE 0x7fff
#define VORN_PATH_MAX 2048 /* path buffers, terminator included */
#define VORN_NAME_MAX 512  /* file name buffers, terminator included */

typedef struct vorn_folder vorn_folder; /* opaque: an open walk */

/* Looks up the bare name `name` (no '/') breadth-first below the search
 * path's roots. 0 when found, with the folder's id in `*id`. */
short nameinpath(const char *name, short *id);

/* The id of the existing entry at `pathname` (absolute, or relative to the
 * working folder). 0 on success, with the id in `*id` and the canonical
 * full path in `buf` (VORN_PATH_MAX bytes); nonzero, writing neither, for a
 * missing entry, an empty text or a text of VORN_PATH_MAX bytes or more. */
short path_frompathname(const char *pathname, short *id, char *buf);

/* The full path of `id`, joined with `filename` unless that is empty, in
 * `buf` (VORN_PATH_MAX bytes). 0 on success; nonzero for an unknown id or a
 * path too long for the buffer (`buf` then holds ""). */
short path_topathname(short id, const char *filename, char *buf);

/* A walk over the folder `id`; null when it is no folder or cannot be
 * opened, with errno telling why (EMFILE when out of file handles). */
vorn_folder *path_openfolder(short id);

/* Delivers the walk's next entry ("." and ".." excepted): its four-character
 * type code in `*type` and its zero-terminated name in `name`
 * (VORN_NAME_MAX bytes); nonzero when an entry was delivered, 0 (writing
 * neither) when the walk has run out, and 0 again on later calls. `flags`
 * is 0. Either of `type` and `name` may be null: that part is then not
 * worked out (a null `type` saves the stat that a symbolic link's code
 * takes), which suits a walk that only counts the entries. */
short path_foldernextfile(vorn_folder *folder, uint32_t *type, char *name, short flags);

/* Ends a walk and releases its handle. Null is ignored. */
void path_closefolder(vorn_folder *folder);

/* The modification date of the entry `name` in the folder `id`, in host
 * seconds (Unix seconds here), in `*date`. 0 on success; nonzero with
 * `*date` = 0 when the entry cannot be read. */
short path_getfilemoddate(const char *name, short id, int64_t *date);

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
void systime_secondstodate(int64_t seconds, vorn_date *date);

/* Copies `bytes` bytes from `src` to `dst` (source first); the two may
 * overlap. Nothing is copied for a count of 0 or less or a null pointer. */
void sysmem_copyptr(const void *src, void *dst, int32_t bytes);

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
 * walk read (up to 8 MB of them). It does so only while the path names the
 * id's folder, by one stat that follows links on the way (so a link put in
 * the path, leading to the same folder, then fails nothing), and while that
 * folder's change time is what it was before it was read: any entry added,
 * removed or renamed, or a change of the folder's mode, moves it (entries
 * are held only on local file systems, of folders whose change time was a
 * second old, so that no change can share it). Closing a walk that
 * delivered names lets its folder go.
 *
 * errno after a failure:
 *   nameinpath         ENOENT: no folder of that name (or no bare name);
 *                      EMFILE, ENFILE: out of file handles while opening a
 *                      folder it had to look in; ENOMEM; ENOSPC: no free id.
 *                      Only ENOENT means the name is not there.
 *   path_frompathname  ENOENT (and what the file system says), ENAMETOOLONG,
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
void path_releaseid(short id);

/* What a walk knows of the entry it delivered last. */
typedef struct vorn_fileinfo {
  int64_t moddate;    /* host seconds, as path_getfilemoddate gives */
  int64_t modtime_ns; /* nanoseconds since the Unix epoch (clamped past the year 2262) */
  int64_t size;       /* bytes */
} vorn_fileinfo;

/* Nonzero when the entry `folder` delivered last is a symbolic link; told
 * by the folder read where the file system says so, else by one lstat. 0
 * before the first entry, after a call that delivered none, and for null. */
short path_folderislink(vorn_folder *folder);

/* The stat of the entry `folder` delivered last, following a link (the link
 * itself when dangling), made in the walk's own folder: 0 with `*info`
 * filled; nonzero with `*info` all zero when it cannot be read, before the
 * first entry, after a call that delivered none (the walk ran out), and for
 * a null `folder`. From a walk's first call on, the host reads the folder a
 * little ahead of the entry it delivers and makes the stats of the entries
 * to come on threads of its own, so each is ready when asked for (and is
 * then as the entry stood a moment before it was delivered); every routine
 * is still called, and answers, on the caller's thread alone. The same
 * holds for path_getfilemoddate of an entry an open walk delivered last. */
short path_folderfileinfo(vorn_folder *folder, vorn_fileinfo *info);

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
