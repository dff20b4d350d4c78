/* Writes N lines of "x y", random floats in [-1000, 1000] printed with
 * %.9g, the same N lines for the same seed.
 *   make_points N [SEED] */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

static uint64_t state;

static float next(void) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return (float)((double)(state >> 11) / 9007199254740992.0 * 2000.0 - 1000.0);
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: make_points N [SEED]\n");
        return 2;
    }
    const long long n = atoll(argv[1]);
    state = argc > 2 ? strtoull(argv[2], NULL, 0) : 0x9e3779b97f4a7c15ull;
    for (long long i = 0; i < n; ++i) {
        const float x = next(), y = next();
        printf("%.9g %.9g\n", x, y);
    }
    return fflush(stdout) == 0 ? 0 : 1;
}
