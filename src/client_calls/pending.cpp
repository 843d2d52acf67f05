#include "client_calls/pending.hpp"

namespace client_calls::pending {

namespace {

Outcome not_yet() { return failed(NOT_YET); }

}  // namespace

Outcome folder_export(std::string_view, const platform::Value&) { return not_yet(); }
Outcome folder_import(const platform::Value&) { return not_yet(); }
Outcome link_download(const platform::Value&) { return not_yet(); }
Outcome chat_file_save(const platform::Value&) { return not_yet(); }

}  // namespace client_calls::pending
