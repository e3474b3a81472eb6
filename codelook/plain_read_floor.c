/* The floor for a whole-process lookup: open SENSDATA.DAT, read it with fgets to the
   code line of argv[1] and print the line after it. Nothing can answer faster. */
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
    char line[255];
    FILE* file = argc == 2 ? fopen("SENSDATA.DAT", "r") : NULL;
    if (file == NULL) return 3;
    while (fgets(line, sizeof line, file) != NULL) {
        if (line[0] == 'C' && strncmp(line + 1, argv[1], 4) == 0) {
            if (fgets(line, sizeof line, file) != NULL) fputs(line, stdout);
            break;
        }
    }
    fclose(file);
    return 0;
}
