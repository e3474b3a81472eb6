/* The floor for many lookups in one run: read SENSDATA.DAT once into memory, then for
   each value on standard input (one a line) find its code line and print the line after
   it. Nothing that answers from the file can do less. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(void) {
    FILE* file = fopen("SENSDATA.DAT", "rb");
    if (file == NULL) return 3;
    fseek(file, 0, SEEK_END);
    const long size = ftell(file);
    fseek(file, 0, SEEK_SET);
    char* data = malloc((size_t)size + 1);
    if (data == NULL || fread(data, 1, (size_t)size, file) != (size_t)size) return 3;
    data[size] = '\0';
    fclose(file);
    /* Where each code's line starts, indexed by the code's value. */
    static long at[65536];
    for (long i = 0; i < 65536; ++i) at[i] = -1;
    for (char* line = data; line != NULL && *line != '\0';) {
        if (line[0] == 'C') {
            char code[5] = {line[1], line[2], line[3], line[4], '\0'};
            char* end = NULL;
            const long value = strtol(code, &end, 16);
            if (end == code + 4 && at[value] < 0) at[value] = line - data;
        }
        line = strchr(line, '\n');
        if (line != NULL) ++line;
    }
    char value[64];
    while (fgets(value, sizeof value, stdin) != NULL) {
        value[4] = '\0';
        const long code = strtol(value, NULL, 16);
        if (code < 0 || code > 65535 || at[code] < 0) continue;
        const char* next = strchr(data + at[code], '\n');
        if (next == NULL) continue;
        const char* stop = strchr(next + 1, '\n');
        fwrite(next + 1, 1, stop != NULL ? (size_t)(stop - next) : strlen(next + 1), stdout);
    }
    free(data);
    return 0;
}
