// The scheduler's command lines: a line that reads as a command is written back as a line that reads as the
// same command (line -> command -> line is stable), its value reaches a settings record and travels back in a
// reply unchanged, item texts read back as the same item, and the service's handling of the line never fails
// other than by refusing it.
#include "scheduler_protocol/commands.h"
#include "scheduler_service/request_handler.h"

#include <boost/asio/io_context.hpp>

#include <cstdlib>
#include <stdexcept>

namespace {

// The nine replies to a settings request, read back into an empty record.
x::scheduler_settings throughReplies(const x::scheduler_settings& s) {
    x::cmd_request_settings request;
    x::scheduler_settings back;
    for (const std::string& line : sb::reply_lines(request, s)) {
        auto cmd = x::create_command(line);
        if (cmd->kind() == x::command_kind::ret)
            cmd->save_to(back);
    }
    return back;
}

void checkItemText(const std::string& name, const std::string& text) {
    if (name == "path") {
        const x::path_item item = x::parse_path_item(text);
        if (x::parse_path_item(x::path_item_text(item)) != item)
            std::abort();
    } else if (name == "reg") {
        if (const auto item = x::parse_known_reg_item(text)) {
            if (x::parse_known_reg_item(x::reg_item_text(*item)) != item)
                std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string line(reinterpret_cast<const char*>(data), size);
    line = line.substr(0, line.find('\n')); // the transport never hands over a line feed

    std::shared_ptr<x::command> cmd;
    try {
        cmd = x::create_command(line);
    } catch (const std::runtime_error&) {
        return 0;
    }
    const std::string once = cmd->to_string();
    const auto again = x::create_command(once);
    if (again->to_string() != once || again->name() != cmd->name() || again->kind() != cmd->kind())
        std::abort();
    if (const auto* text = dynamic_cast<const x::command_tmpl<std::string>*>(cmd.get()))
        checkItemText(cmd->name(), text->value());

    x::scheduler_settings s;
    try {
        cmd->save_to(s);
    } catch (const std::runtime_error&) {
        return 0; // an output folder too long for the stored field
    }
    if (!throughReplies(s).fixed_equals(s))
        std::abort();

    // The service's handling, on a session whose replies go nowhere.
    static boost::asio::io_context io;
    auto session = std::make_shared<x::session>(x::stream_protocol::socket(io), x::session::handlers{});
    x::scheduler_settings record;
    try {
        sb::handle_line(*session, line, record);
    } catch (const std::runtime_error&) {
    }
    io.restart();
    io.poll();
    return 0;
}
