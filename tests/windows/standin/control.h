// The stand-in runtime's line to its test: one TCP connection on loopback, JSON lines
// both ways. The test sends commands ({"do": ...}); the stand-in reports what the shell
// did and what came of each command ({"event": ...}). Commands run on the thread that
// created the environment, the shell's window thread, as the runtime raises its events.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace talverin::standin {

using Json = nlohmann::json;

// Connects to the port in TALVERIN_STANDIN_CONTROL; commands go to `run` on the calling
// thread's message loop. False when there is no test to talk to.
bool connectControl(std::function<void(const Json&)> run);

// Sends one event to the test (from any thread).
void report(const Json& event);

// Runs `job` on the thread that connected, from its message loop.
void later(std::function<void()> job);

std::string narrowText(const wchar_t* text);
std::wstring wideText(const std::string& text);

}  // namespace talverin::standin
