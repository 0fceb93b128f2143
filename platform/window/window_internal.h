// Private to the window service: what the cross-process and session parts need of the core.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window/window.h"

namespace platform::window::detail {

// Titles and registered names compare without regard to (ASCII) case.
bool same_name(std::string_view a, std::string_view b);

// The first live window of this process with this title, or an empty handle.
Hwnd find_local_window(std::string_view title);
// Live windows in the order of their creation.
std::vector<Hwnd> top_level_windows();
std::vector<Hwnd> device_change_windows();

// post() with data that lparam points into, kept alive until the message is handled or dropped.
uint32_t post_data(Hwnd hwnd, uint32_t message, WParam wparam, LParam lparam, std::shared_ptr<const void> data);

// The socket through which other processes reach a titled window; it lives until stopped.
class TitleServer;
std::shared_ptr<TitleServer> start_title_server(Hwnd hwnd, const std::string& title, uint32_t& error);
void stop_title_server(TitleServer& server);

}  // namespace platform::window::detail
