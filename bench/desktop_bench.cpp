// The desktop program under a virtual display, in a network namespace of its own with
// talverin-catalogue on the built-in address: the time from the process's start to the
// page's first paint, the round trip of a trivial call through the bridge, and the
// resident memory of the program (and of WebKit's helper processes) when idle with the
// server list loaded. Needs root (for the namespace); prints the figures.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/desktop.h"
#include "support/process.h"
#include "support/webdriver.h"

namespace {

using namespace talverin::test;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr int kLaunches = 5;
constexpr int kRoundTrips = 500;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::vector<std::string> statFields(int pid) {
    std::string line;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), line);
    // "pid (comm) state ...": the name may hold spaces, so split after the last ')'.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;  // fields[0] is the state, the third field of the file
}

// When the process started, in milliseconds since the epoch.
double startedAtMs(int pid) {
    const double ticks = std::stod(statFields(pid).at(19));  // starttime, the 22nd field
    std::ifstream stat("/proc/stat");
    double bootSeconds = 0;
    for (std::string key; stat >> key;) {
        if (key == "btime") {
            stat >> bootSeconds;
            break;
        }
    }
    return (bootSeconds + ticks / static_cast<double>(::sysconf(_SC_CLK_TCK))) * 1000.0;
}

// A "Name:   1234 kB" line of a /proc file of the process, in KiB.
long kibOf(int pid, const std::string& file, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(name + ":")) return std::stol(line.substr(name.size() + 1));
    }
    return 0;
}

// Resident memory, and how much of it is the process's own: shared libraries' pages
// count fully in VmRSS, proportionally in Pss, not at all in RssAnon; "private" is what
// no other process shares.
// Private and proportional figures depend on which other processes map the same
// libraries at the moment (another WebKit program halves them); anonymous memory does not.
struct Memory {
    long anon = 0;
    long pss = 0;
    long own = 0;
};

Memory printMemory(const char* label, int pid) {
    const long own = kibOf(pid, "smaps_rollup", "Private_Clean") + kibOf(pid, "smaps_rollup", "Private_Dirty");
    std::printf("%s: VmRSS %ld KiB (RssAnon %ld KiB, RssFile %ld KiB, Pss %ld KiB, private %ld KiB)\n", label,
                kibOf(pid, "status", "VmRSS"), kibOf(pid, "status", "RssAnon"), kibOf(pid, "status", "RssFile"),
                kibOf(pid, "smaps_rollup", "Pss"), own);
    return {kibOf(pid, "status", "RssAnon"), kibOf(pid, "smaps_rollup", "Pss"), own};
}

std::string nameOf(int pid) {
    std::string name;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
    return name;
}

std::vector<int> childrenOf(int parent) {
    std::vector<int> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (!std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        const auto fields = statFields(std::stoi(name));
        if (fields.size() > 1 && std::stoi(fields[1]) == parent) children.push_back(std::stoi(name));
    }
    return children;
}

// The page's first paint, in milliseconds since the epoch, once the page reports it.
double firstPaintAtMs(WebDriverSession& page) {
    const std::string read =
        "const paint = performance.getEntriesByType('paint');"
        "const first = paint.find((e) => e.name === 'first-paint') || paint[0];"
        "return first ? performance.timeOrigin + first.startTime : null;";
    for (int i = 0; i < 200; ++i) {
        const json at = page.execute(read);
        if (at.is_number()) return at.get<double>();
        std::this_thread::sleep_for(50ms);
    }
    throw std::runtime_error("the page reported no paint");
}

void startToFirstPaint() {
    std::vector<double> times;
    for (int launch = 0; launch < kLaunches; ++launch) {
        WebDriverSession page(binaryPath("talverin-automation"), 4444);
        const int pid = page.programPid();
        const double started = startedAtMs(pid);
        const double painted = firstPaintAtMs(page);
        const double navigation = page.execute("return performance.timeOrigin;").get<double>();
        std::printf("  launch %d: %.0f ms to the page's navigation, %.0f ms more to its first paint\n", launch + 1,
                    navigation - started, painted - navigation);
        times.push_back(painted - started);
    }
    std::printf("start to first paint: median %.0f ms, min %.0f ms, max %.0f ms (%d launches)\n", median(times),
                *std::min_element(times.begin(), times.end()), *std::max_element(times.begin(), times.end()),
                kLaunches);
}

void roundTripAndMemory() {
    WebDriverSession page(binaryPath("talverin-automation"), 4444);
    if (!page.waitFor("document.querySelectorAll('tbody tr').length > 0")) throw std::runtime_error("no servers shown");
    const json trips = page.executeAsync(
        "const done = arguments[arguments.length - 1];"
        "(async () => { const out = [];"
        "  for (let i = 0; i < arguments[0]; ++i) {"
        "    const start = performance.now(); await window.talverin.App.GetDota2Command('fra');"
        "    out.push(performance.now() - start); }"
        "  const start = performance.now();"
        "  for (let i = 0; i < arguments[0]; ++i) await window.talverin.App.GetDota2Command('fra');"
        "  return {each: out, total: performance.now() - start}; })().then(done);",
        json::array({kRoundTrips}));
    std::vector<double> each = trips["each"].get<std::vector<double>>();
    std::sort(each.begin(), each.end());
    std::printf("GetDota2Command round trip: median %.3f ms, 90th percentile %.3f ms, mean of %d in a row %.3f ms\n",
                median(each), each[each.size() * 9 / 10], kRoundTrips, trips["total"].get<double>() / kRoundTrips);

    std::this_thread::sleep_for(5s);  // idle
    const int pid = page.programPid();
    std::printf("idle with the list loaded:\n");
    Memory total = printMemory("  program", pid);
    for (const int child : childrenOf(pid)) {
        const Memory helper = printMemory(("  helper " + nameOf(child)).c_str(), child);
        total.anon += helper.anon;
        total.pss += helper.pss;
        total.own += helper.own;
    }
    std::printf("  all processes: RssAnon %ld KiB, Pss %ld KiB, private %ld KiB\n", total.anon, total.pss, total.own);
}

}  // namespace

int main() {
    std::string why;
    if (!enterPrivateNetwork(why)) {
        std::cout << "desktop_bench: skipped (" << why << ")\n";
        return 0;
    }
    try {
        VirtualDisplay display(1400, 900);
        Process catalogue({binaryPath("talverin-catalogue"), "--listen", "127.0.0.1:8787"});
        if (!catalogue.readLine(10s)) throw std::runtime_error("talverin-catalogue did not start");
        startToFirstPaint();
        roundTripAndMemory();
    } catch (const std::exception& error) {
        std::cerr << "desktop_bench: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
