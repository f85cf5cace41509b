/*
 * Turns each client line into an effect on the shared settings record. Set lines for path, reg and
 * profile append to the item lists, and other set lines write their own field. Request lines
 * answer from the record, clear the lists, reset the fixed fields or end a batch. reply_lines
 * builds the answers to the two bulk requests, each closed by an end line. The two predicates
 * classify raw lines without touching the record, and return false for any line that fails to
 * parse.
 */
#include "scheduler_service/request_handler.h"

#include <stdexcept>

namespace sb {

using x::command_kind;

std::vector<std::string> reply_lines(const x::command& request, const x::scheduler_settings& s) {
    const std::string name = request.name();
    std::vector<std::string> lines;
    // One ret line per fixed setting in this order, then an end line so the client knows the
    // answer is complete.
    if (name == "req_settings") {
        lines = {
            x::make_line<x::cmd_enable>(command_kind::ret, s),
            x::make_line<x::cmd_scheduler_type>(command_kind::ret, s),
            x::make_line<x::cmd_start_time>(command_kind::ret, s),
            x::make_line<x::cmd_hourly>(command_kind::ret, s),
            x::make_line<x::cmd_daily>(command_kind::ret, s),
            x::make_line<x::cmd_weekly>(command_kind::ret, s),
            x::make_line<x::cmd_monthly>(command_kind::ret, s),
            x::make_line<x::cmd_output_folder>(command_kind::ret, s),
            x::make_line<x::cmd_incremental>(command_kind::ret, s),
            x::make_request_line<x::cmd_request_end>(),
        };
    } else if (name == "req_items") {
        // Lists go out regs first, then paths, then profiles; with all three empty the reply is
        // the end line alone.
        for (const auto& item : s.regs)
            lines.push_back(x::make_line<x::cmd_reg>(command_kind::ret, x::reg_item_text(item)));
        for (const auto& item : s.paths)
            lines.push_back(x::make_line<x::cmd_path>(command_kind::ret, x::path_item_text(item)));
        for (const auto& name : s.profiles)
            lines.push_back(x::make_line<x::cmd_profile>(command_kind::ret, name));
        lines.push_back(x::make_request_line<x::cmd_request_end_str>());
    }
    // Any other request name gives an empty vector.
    return lines;
}

LineEffect handle_line(x::session& session, const std::string& line, x::scheduler_settings& s) {
    const auto cmd = x::create_command(line);
    const std::string name = cmd->name();
    LineEffect effect;
    // A line of any other kind, such as ret, leaves the record alone and returns an effect with
    // both flags false.
    if (cmd->kind() == command_kind::set) {
        if (name == "path") {
            s.paths.push_back(x::parse_path_item(static_cast<const x::cmd_path&>(*cmd).value()));
            effect.changed = effect.items_changed = true;
        } else if (name == "reg") {
            // An empty result means the root is unknown; throwing here leaves the lists as they
            // were.
            auto item = x::parse_known_reg_item(static_cast<const x::cmd_reg&>(*cmd).value());
            if (!item)
                throw std::runtime_error("a registry item whose root is none of the five root keys is refused");
            s.regs.push_back(std::move(*item));
            effect.changed = effect.items_changed = true;
        } else if (name == "profile") {
            s.profiles.push_back(static_cast<const x::cmd_profile&>(*cmd).value());
            effect.changed = effect.items_changed = true;
        } else {
            // Each other set command writes its own field of the record.
            cmd->save_to(s);
            effect.changed = true;
        }
    } else if (cmd->kind() == command_kind::request) {
        if (name == "req_settings" || name == "req_items") {
            for (const std::string& reply : reply_lines(*cmd, s))
                session.send(reply);
        } else if (name == "req_clr_str") {
            // Computed before clearing, so a clear of lists that are already empty reports no
            // change.
            effect.changed = effect.items_changed = !s.paths.empty() || !s.regs.empty() || !s.profiles.empty();
            s.paths.clear();
            s.regs.clear();
            s.profiles.clear();
        } else if (name == "req_reset") {
            s.reset_fixed_to_defaults();
            effect.changed = true;
        } else if (name == "req_end") {
            session.end_batch();
        } else {
            // Any other request reads its single field from the record and is echoed back as a ret
            // line.
            cmd->load_from(s);
            cmd->set_kind(command_kind::ret);
            session.send(cmd->to_string());
        }
    }
    return effect;
}

// Parse failures give false instead of throwing.
bool is_item_line(const std::string& line) {
    try {
        const auto parts = x::split_command_line(line);
        return x::kind_from_word(parts.kind) == command_kind::set &&
               (parts.name == "path" || parts.name == "reg" || parts.name == "profile");
    } catch (const std::exception&) {
        return false;
    }
}

bool is_answered_request(const std::string& line) {
    try {
        const auto parts = x::split_command_line(line);
        return x::kind_from_word(parts.kind) == command_kind::request && parts.name != "req_clr_str" &&
               parts.name != "req_reset" && parts.name != "req_end";
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace sb
