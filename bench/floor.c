/* The system-call floor of the dialogue: the same records, made with exactly
 * the calls the plain rules ask for and nothing else. One write per record;
 * a line from a file is a block read and a seek back over what lies beyond
 * it, a line from a pipe is one read per byte. Numbers are parsed with
 * strtol: the floor measures calls, not parsing. */
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static void put(const char *s, size_t n) {
    if (write(1, s, n) < 0) _exit(38);
}
#define PUT(lit) put(lit, sizeof lit - 1)

static char line[1 << 20];

static size_t read_line(int is_file) {
    size_t n = 0;
    if (is_file) {
        ssize_t got = read(0, line, 4096);
        if (got <= 0) _exit(24);
        char *lf = memchr(line, '\n', (size_t)got);
        n = lf ? (size_t)(lf - line) : (size_t)got;
        if (lf && (size_t)got > n + 1) lseek(0, -(off_t)((size_t)got - n - 1), SEEK_CUR);
    } else {
        for (;;) {
            ssize_t got = read(0, line + n, 1);
            if (got <= 0) {
                if (n == 0) _exit(24);
                break;
            }
            if (line[n] == '\n') break;
            n++;
        }
    }
    line[n] = 0;
    return n;
}

static void field(char *out, long v) {
    char digits[12];
    int n = 0;
    unsigned long m = v < 0 ? 0ul - (unsigned long)v : (unsigned long)v;
    do digits[n++] = (char)('0' + m % 10), m /= 10; while (m);
    if (v < 0) digits[n++] = '-';
    memset(out, ' ', 6);
    for (int i = 0; i < n; i++) out[5 - i] = digits[i];
}

int main(void) {
    struct stat st;
    int is_file = fstat(0, &st) == 0 && S_ISREG(st.st_mode);
    PUT(" Introdu un Integer(2) pentru a fi adunat la 32767 (0 pt. Iesire)\r\n");
    for (;;) {
        PUT("\r\n");
        PUT(" Integer(2): ");
        read_line(is_file);
        long v = strtol(line, 0, 10);
        if (v == 0) break;
        if (v > 32767 || v < -32768) {
            PUT(" * Eroare de plaja: -32768<= INTEGER(2) <= 32767\r\n");
            PUT("\r\n");
            continue;
        }
        char rec[25];
        memcpy(rec, v > 0 ? " 32767 +" : " 32767 -", 8);
        field(rec + 8, v > 0 ? v : -v);
        memcpy(rec + 14, " = ", 3);
        field(rec + 17, (short)(unsigned short)(v + 32767));
        memcpy(rec + 23, "\r\n", 2);
        put(rec, sizeof rec);
    }
    PUT("\r\n");
    PUT("Apasa orice tasta\r\n");
    return 0;
}
