// Stands in for the default browser in the tests of talverin.exe under Wine: the test's
// prefix names it as the opener of http and https addresses, and it appends each address
// it is asked to open as one line to the file named by TALVERIN_URL_RECORD.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const char* record = std::getenv("TALVERIN_URL_RECORD");
    if (!record) return 1;
    FILE* file = std::fopen(record, "ab");
    if (!file) return 1;
    for (int i = 1; i < argc; ++i) std::fprintf(file, "%s\n", argv[i]);
    std::fclose(file);
    return 0;
}
