/* The baseline of the tool benchmark: the plain C filter a user would write
 * for the job, strtof in and printf("%.9g") out, with the benchmark's
 * 2d_no_rot matrix (scale 2,3 then translate 1,1) written in. */
#include <stdio.h>
#include <stdlib.h>

int main(void) {
    char line[4096];
    while (fgets(line, sizeof line, stdin)) {
        char *end;
        float x = strtof(line, &end);
        if (*end == ',') ++end;
        float y = strtof(end, &end);
        printf("%.9g %.9g\n", x * 2.0f + 1.0f, y * 3.0f + 1.0f);
    }
    return 0;
}
