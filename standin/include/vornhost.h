/* SPDX-License-Identifier: MIT */
/*
 * The embedder's side of the host library: what the runner (or a test) uses
 * to load extension modules, tell them about script contexts and set the
 * search path. Extension modules use only vornapi.h.
 *
 * Call the host library from one thread at a time: the thread that runs the
 * scripts (or, as evalInContext() does, another while that one waits for
 * it). Its only threads of its own are the stat workers of a walk over a
 * large folder, which run while that walk is open (between the
 * path_openfolder that made it and its path_closefolder) and touch nothing
 * but the walk's read of its folder and the stats of its entries (the
 * routines of that walk, path_foldernextfile, path_folderfileinfo,
 * path_folderislink and path_getfilemoddate, meet them under a lock of the
 * walk's own), and the workers that read the folders of a tree ahead, which
 * touch nothing but their own queue and the folders they open (the lookups
 * and closes of walks meet them under the queue's lock); VORN_WORKERS=N
 * runs at most N of each kind. Every other routine runs as if alone, and
 * takes no lock.
 */
#ifndef VORNHOST_H
#define VORNHOST_H

#include <stddef.h>

#include "vornapi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the module file `file` and calls its `ext_main`. The module's name
 * (its file name without directory and ".so") names its classes in error
 * lines. 0 on success; nonzero with the reason in `err` (`errlen` bytes),
 * also when memory ran out while it described its classes or it refused
 * the host (vorn_api_require). A file is refused, unloaded, unless it is a
 * regular file, it and its folder (and for a link, the file it leads to and
 * that file's folder) belong to the process's effective user or to root
 * and none is writable by group or others, and every folder and link on
 * the way to it from the root belongs to that user or to root and is
 * writable by no one else or sticky. A name without a slash is a file of
 * the working folder. No routine of the host library lets an exception
 * out. */
int vornhost_load_module(const char *file, char *err, size_t errlen) VORN_NOTHROW;

/* Loads every "*.so" in `dir`, in name order, but for the file names that
 * an earlier call loaded from another folder: called folder by folder, the
 * earlier folder's module of a name wins. A missing folder loads nothing
 * and succeeds; the first module that fails stops the loading: nonzero with
 * the reason in `err`. */
int vornhost_load_extensions(const char *dir, char *err, size_t errlen) VORN_NOTHROW;

/* Closes every module loaded, the last loaded first, so that what each
 * left for the end of the process (its atexit handlers and the destructors
 * of its static objects) runs now: for an embedder that ends the process
 * with _exit, which runs none of them. Call it when no module may run any
 * more (every context destroyed): the host then sends their classes no
 * message and frees their objects without telling them. A module that the
 * loader keeps loaded (one linked with -z nodelete, or one that exports
 * unique symbols, which hidden visibility avoids) runs nothing here. */
void vornhost_unload_modules(void) VORN_NOTHROW;

/* Sends the message `name` with two raw words to every class that has it,
 * receiver null, in the order the classes were described. The number of
 * classes reached. */
int vornhost_send(const char *name, void *word1, void *word2) VORN_NOTHROW;

/* As vornhost_send, but asks `stop(data)` after each class's handler; when
 * it answers nonzero the sending stops there and `*module` (if `module` is
 * not null) is the name of the module that described that class, "" for
 * the host's own; else `*module` is null. The number of classes reached. */
int vornhost_send_until(const char *name, void *word1, void *word2,
                        int (*stop)(void *data), void *data,
                        const char **module) VORN_NOTHROW;

/* Tells the host that the engine context `cx` is about to be destroyed:
 * call it before JS_DestroyContext. The property helpers forget the keys
 * they kept for it (they meant something in its runtime only), so a later
 * context that happens to get the same address starts afresh. Unknown
 * contexts are ignored. */
struct JSContext;
void vornhost_context_destroyed(struct JSContext *cx) VORN_NOTHROW;

/* Appends `dir` to the roots that `nameinpath` searches, in order. */
void vornhost_add_searchroot(const char *dir) VORN_NOTHROW;

/* For tests. A walk that follows a count of the same folder delivers what
 * the count read, without reading the folder again, when the folder's change
 * time was older than the clock before the count's stat of it (cut to the
 * file system's step: a whole second for a time with no fraction) and is the
 * same at the walk's first read. This makes that clock run `ns` nanoseconds
 * ahead, so that a test need not wait for it; a test that sets it makes
 * sure itself that no change can share the folder's change time (that the
 * real clock has passed it). 0 until set. */
void vornhost_set_clock_ahead(int64_t ns) VORN_NOTHROW;

#ifdef __cplusplus
}
#endif

#endif /* VORNHOST_H */
