/* The least a program can do to answer from the settings stores, for the registry
 * benchmark (regtool/size_bench.sh):
 *   registry_floor read USER SYSTEM NAME LEVEL...   open both files read-only, walk the
 *       key path in each and print the value of the first that holds it;
 *   registry_floor write STORE NAME TEXT LEVEL...   one plain write transaction that
 *       sets the value in an existing key, with the syncs a durable commit needs
 *       (synchronous=EXTRA: the file, the journal, and the folder after the journal);
 *   registry_floor import STORE FILE   applies a .reg file of [KEY] and "name"="text"
 *       lines, in regtool export's form (UTF-16LE; the floor takes ASCII text only), to
 *       a store in one such transaction: each key's levels found or made, each value
 *       set with one prepared statement, the file read in blocks;
 *   registry_floor list USER SYSTEM LEVEL...   open the stores read-only (SYSTEM "-" for
 *       none), walk the key path in each and print its values, then its subkeys, both
 *       stores merged in name order (the user's where both hold a name), as regtool
 *       list prints them.
 * Levels are compared as the store keeps them, ASCII letters upper-cased. */
#include <ctype.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void fold(const char* name, char* out) {
    size_t i = 0;
    for (; name[i] != '\0'; ++i) out[i] = (char)toupper((unsigned char)name[i]);
    out[i] = '\0';
}

/* The key's id, or 0 when a level is missing. */
static sqlite3_int64 walk(sqlite3* db, int levels, char** names) {
    sqlite3_stmt* find = NULL;
    sqlite3_int64 id = 0;
    char folded[1024];
    if (sqlite3_prepare_v2(db, "SELECT id FROM key WHERE parent=?1 AND fold=?2", -1, &find, NULL) !=
        SQLITE_OK)
        return 0;
    for (int i = 0; i < levels; ++i) {
        fold(names[i], folded);
        sqlite3_reset(find);
        sqlite3_bind_int64(find, 1, id);
        sqlite3_bind_blob(find, 2, folded, (int)strlen(folded), SQLITE_STATIC);
        if (sqlite3_step(find) != SQLITE_ROW) {
            id = 0;
            break;
        }
        id = sqlite3_column_int64(find, 0);
    }
    sqlite3_finalize(find);
    return id;
}

static int read_value(const char* path, const char* name, int levels, char** names) {
    sqlite3* db = NULL;
    sqlite3_stmt* get = NULL;
    char folded[1024];
    int found = 0;
    if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, NULL) == SQLITE_OK) {
        sqlite3_int64 key = walk(db, levels, names);
        fold(name, folded);
        if (key != 0 && sqlite3_prepare_v2(db, "SELECT data FROM value WHERE key=?1 AND fold=?2",
                                           -1, &get, NULL) == SQLITE_OK) {
            sqlite3_bind_int64(get, 1, key);
            sqlite3_bind_blob(get, 2, folded, (int)strlen(folded), SQLITE_STATIC);
            if (sqlite3_step(get) == SQLITE_ROW) {
                printf("%s\n", (const char*)sqlite3_column_blob(get, 0));
                found = 1;
            }
        }
        sqlite3_finalize(get);
    }
    sqlite3_close(db);
    return found;
}

/* The key id of a [KEY] line's text, its levels made where missing. */
static sqlite3_int64 make_key(sqlite3* db, sqlite3_stmt* find, sqlite3_stmt* insert, char* text) {
    sqlite3_int64 id = 0;
    char folded[1024];
    for (char* level = strtok(text, "\\"); level != NULL; level = strtok(NULL, "\\")) {
        /* The store keeps a root by its long name. */
        if (strcmp(level, "HKLM") == 0) level = "HKEY_LOCAL_MACHINE";
        fold(level, folded);
        sqlite3_reset(find);
        sqlite3_bind_int64(find, 1, id);
        sqlite3_bind_blob(find, 2, folded, (int)strlen(folded), SQLITE_STATIC);
        if (sqlite3_step(find) == SQLITE_ROW) {
            id = sqlite3_column_int64(find, 0);
            continue;
        }
        sqlite3_reset(insert);
        sqlite3_bind_int64(insert, 1, id);
        sqlite3_bind_blob(insert, 2, level, (int)strlen(level), SQLITE_STATIC);
        sqlite3_bind_blob(insert, 3, folded, (int)strlen(folded), SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE) return 0;
        id = sqlite3_last_insert_rowid(db);
    }
    return id;
}

/* One line of the file: a key, a value of the current key, or nothing to do. */
static int import_line(sqlite3* db, sqlite3_stmt** stmts, sqlite3_int64* key, char* line) {
    char folded[1024];
    size_t length = strlen(line);
    while (length > 0 && (line[length - 1] == '\r' || line[length - 1] == ' ')) line[--length] = 0;
    if (line[0] == '[' && length > 1 && line[length - 1] == ']') {
        line[length - 1] = 0;
        *key = make_key(db, stmts[0], stmts[1], line + 1);
        return *key != 0;
    }
    if (line[0] != '"') return 1;
    char* name = line + 1;
    char* end = strstr(name, "\"=\"");
    if (end == NULL || line[length - 1] != '"') return 0;
    *end = 0;
    char* data = end + 3;
    line[length - 1] = 0;
    fold(name, folded);
    sqlite3_reset(stmts[2]);
    sqlite3_bind_int64(stmts[2], 1, *key);
    sqlite3_bind_blob(stmts[2], 2, name, (int)strlen(name), SQLITE_STATIC);
    sqlite3_bind_blob(stmts[2], 3, folded, (int)strlen(folded), SQLITE_STATIC);
    sqlite3_bind_blob(stmts[2], 4, data, (int)strlen(data) + 1, SQLITE_STATIC);
    return sqlite3_step(stmts[2]) == SQLITE_DONE;
}

static int import_file(const char* store, const char* path) {
    sqlite3* db = NULL;
    sqlite3_stmt* stmts[3] = {NULL, NULL, NULL};
    FILE* file = fopen(path, "rb");
    int ok = file != NULL &&
             sqlite3_open_v2(store, &db, SQLITE_OPEN_READWRITE, NULL) == SQLITE_OK &&
             sqlite3_exec(db, "PRAGMA synchronous=EXTRA; BEGIN IMMEDIATE", NULL, NULL, NULL) ==
                 SQLITE_OK &&
             sqlite3_prepare_v2(db, "SELECT id FROM key WHERE parent=?1 AND fold=?2", -1, &stmts[0],
                                NULL) == SQLITE_OK &&
             sqlite3_prepare_v2(db, "INSERT INTO key(parent, name, fold) VALUES(?1, ?2, ?3)", -1,
                                &stmts[1], NULL) == SQLITE_OK &&
             sqlite3_prepare_v2(
                 db,
                 "INSERT INTO value(key, name, fold, type, data) VALUES(?1, ?2, ?3, 1, ?4)"
                 " ON CONFLICT(key, fold) DO UPDATE SET type=1, data=excluded.data",
                 -1, &stmts[2], NULL) == SQLITE_OK;
    unsigned char block[65536];
    char line[4096];
    size_t used = 0;
    size_t got = 0;
    sqlite3_int64 key = 0;
    int skip = 2; /* the byte order mark */
    while (ok && (got = fread(block, 1, sizeof block, file)) > 0) {
        /* UTF-16LE of ASCII: every second byte. */
        for (size_t i = 0; i + 1 < got && ok; i += 2) {
            if (skip > 0) {
                skip -= 2;
                continue;
            }
            if (block[i] == '\n') {
                line[used] = 0;
                ok = import_line(db, stmts, &key, line);
                used = 0;
            } else if (used + 1 < sizeof line) {
                line[used++] = (char)block[i];
            }
        }
    }
    for (int i = 0; i < 3; ++i) sqlite3_finalize(stmts[i]);
    ok = ok && sqlite3_exec(db, "COMMIT", NULL, NULL, NULL) == SQLITE_OK;
    sqlite3_close(db);
    if (file != NULL) fclose(file);
    return ok;
}

/* One store's rows of a key in name order (a statement stepping through them), or none. */
struct rows {
    sqlite3* db;
    sqlite3_stmt* query;
    int live;
};

static void open_rows(struct rows* r, const char* path, const char* sql, int levels, char** names) {
    sqlite3_int64 key = 0;
    r->db = NULL;
    r->query = NULL;
    r->live = 0;
    if (strcmp(path, "-") == 0 ||
        sqlite3_open_v2(path, &r->db, SQLITE_OPEN_READONLY, NULL) != SQLITE_OK)
        return;
    key = walk(r->db, levels, names);
    if (key == 0 || sqlite3_prepare_v2(r->db, sql, -1, &r->query, NULL) != SQLITE_OK) return;
    sqlite3_bind_int64(r->query, 1, key);
    r->live = sqlite3_step(r->query) == SQLITE_ROW;
}

static void close_rows(struct rows* r) {
    sqlite3_finalize(r->query);
    sqlite3_close(r->db);
}

/* Column 1 is the fold every row is ordered by. */
static int fold_compare(struct rows* a, struct rows* b) {
    const int na = sqlite3_column_bytes(a->query, 1);
    const int nb = sqlite3_column_bytes(b->query, 1);
    const int common = memcmp(sqlite3_column_blob(a->query, 1), sqlite3_column_blob(b->query, 1),
                              (size_t)(na < nb ? na : nb));
    return common != 0 ? common : na - nb;
}

static void print_value(sqlite3_stmt* row) {
    const char* name = (const char*)sqlite3_column_blob(row, 0);
    const int length = sqlite3_column_bytes(row, 0);
    const char* data = (const char*)sqlite3_column_blob(row, 3);
    const int size = sqlite3_column_bytes(row, 3);
    const int text = data != NULL ? (int)strnlen(data, (size_t)size) : 0;
    if (length == 0)
        fputs("@", stdout);
    else
        fwrite(name, 1, (size_t)length, stdout);
    printf("\t%s\t%.*s\n", sqlite3_column_int(row, 2) == 1 ? "REG_SZ" : "REG_OTHER", text,
           data != NULL ? data : "");
}

static void print_subkey(sqlite3_stmt* row) {
    fwrite(sqlite3_column_blob(row, 0), 1, (size_t)sqlite3_column_bytes(row, 0), stdout);
    fputs("\\\n", stdout);
}

/* Merges the user's and the system store's rows of the key, each name once. */
static void list_merged(const char* user, const char* system, const char* sql, int levels,
                        char** names, void (*print)(sqlite3_stmt*)) {
    struct rows u;
    struct rows s;
    open_rows(&u, user, sql, levels, names);
    open_rows(&s, system, sql, levels, names);
    while (u.live || s.live) {
        const int order = !s.live ? -1 : !u.live ? 1 : fold_compare(&u, &s);
        if (order <= 0) {
            print(u.query);
            u.live = sqlite3_step(u.query) == SQLITE_ROW;
            if (order == 0) s.live = sqlite3_step(s.query) == SQLITE_ROW;
        } else {
            print(s.query);
            s.live = sqlite3_step(s.query) == SQLITE_ROW;
        }
    }
    close_rows(&u);
    close_rows(&s);
}

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "import") == 0) return import_file(argv[2], argv[3]) ? 0 : 1;
    if (argc > 4 && strcmp(argv[1], "list") == 0) {
        list_merged(argv[2], argv[3],
                    "SELECT name, fold, type, data FROM value WHERE key=?1 ORDER BY fold", argc - 4,
                    argv + 4, print_value);
        list_merged(argv[2], argv[3], "SELECT name, fold FROM key WHERE parent=?1 ORDER BY fold",
                    argc - 4, argv + 4, print_subkey);
        return fflush(stdout) == 0 ? 0 : 1;
    }
    if (argc > 5 && strcmp(argv[1], "read") == 0) {
        if (read_value(argv[2], argv[4], argc - 5, argv + 5)) return 0;
        return read_value(argv[3], argv[4], argc - 5, argv + 5) ? 0 : 1;
    }
    if (argc > 5 && strcmp(argv[1], "write") == 0) {
        sqlite3* db = NULL;
        sqlite3_stmt* set = NULL;
        char folded[1024];
        int ok = sqlite3_open_v2(argv[2], &db, SQLITE_OPEN_READWRITE, NULL) == SQLITE_OK &&
                 sqlite3_exec(db, "PRAGMA synchronous=EXTRA; BEGIN IMMEDIATE", NULL, NULL, NULL) ==
                     SQLITE_OK;
        sqlite3_int64 key = ok ? walk(db, argc - 5, argv + 5) : 0;
        fold(argv[3], folded);
        ok = key != 0 &&
             sqlite3_prepare_v2(
                 db,
                 "INSERT INTO value(key, name, fold, type, data) VALUES(?1, ?2, ?3, 1, ?4)"
                 " ON CONFLICT(key, fold) DO UPDATE SET type=1, data=excluded.data",
                 -1, &set, NULL) == SQLITE_OK;
        if (ok) {
            sqlite3_bind_int64(set, 1, key);
            sqlite3_bind_blob(set, 2, argv[3], (int)strlen(argv[3]), SQLITE_STATIC);
            sqlite3_bind_blob(set, 3, folded, (int)strlen(folded), SQLITE_STATIC);
            sqlite3_bind_blob(set, 4, argv[4], (int)strlen(argv[4]) + 1, SQLITE_STATIC);
            ok = sqlite3_step(set) == SQLITE_DONE;
        }
        sqlite3_finalize(set);
        ok = ok && sqlite3_exec(db, "COMMIT", NULL, NULL, NULL) == SQLITE_OK;
        sqlite3_close(db);
        return ok ? 0 : 1;
    }
    fprintf(stderr,
            "usage: registry_floor read USER SYSTEM NAME LEVEL...\n"
            "       registry_floor write STORE NAME TEXT LEVEL...\n"
            "       registry_floor import STORE FILE\n"
            "       registry_floor list USER SYSTEM LEVEL...\n");
    return 2;
}
