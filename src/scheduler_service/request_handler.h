// What the service does with each line a client sends: set lines change the settings record at once, requests
// read it, reset it, clear its item lists or end a batch. Replies are queued on the session that asked.
#pragma once

#include "scheduler_protocol/transport.h"

#include <string>

namespace sb {

struct LineEffect {
    bool changed = false;       // the settings record or its lists changed
    bool items_changed = false; // the item lists changed (an item, or a clear that emptied them)
};

// Throws the line's parse failures (std::runtime_error), an over-long output folder and a registry item whose
// root is unknown; the session then drops the line. Answers after "req_reset" and on an all-zero record are those of
// the record as it stands.
LineEffect handle_line(x::session& session, const std::string& line, x::scheduler_settings& s = x::settings());

// The replies handle_line queues for one request, in order (used by handle_line and by tests).
std::vector<std::string> reply_lines(const x::command& request, const x::scheduler_settings& s);

// True for a set:path / set:reg line, the lines that make up an item batch.
bool is_item_line(const std::string& line);

// True for a request line that handle_line answers: every request but "req_clr_str", "req_reset" and "req_end".
bool is_answered_request(const std::string& line);

} // namespace sb
