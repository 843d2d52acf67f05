/*
 * Moves files between a chat on the Hub and local folders. The export packs the folder into a
 * temporary zip, uploads it and adds the id from the server's answer to the pack's summary. The
 * two ways back look the file up in the chat's listing before downloading it, then unpack it or
 * save it. Failures come back as Outcomes, refused or failed.
 */
#include "client_calls/exchange.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>

#include "gate/writes.hpp"
#include "hub/client.hpp"
#include "platform/files.hpp"
#include "platform/runtime.hpp"
#include "platform/text.hpp"
#include "toolkit/paths.hpp"
#include "workspace/pack.hpp"
#include "workspace/tars.hpp"
#include "workspace/unzip.hpp"

namespace fs = std::filesystem;

namespace client_calls::exchange {
namespace {

// `size` stays empty when the listing gives none or not an unsigned number; the callers then skip
// their check before the download.
struct Listed {
  std::string name;
  std::optional<std::uint64_t> size;
};

// The chat's file of this id, as the Hub lists it.
std::expected<Listed, Outcome> listed(const hub::HubClient& hub, const std::string& session_id,
                                      const std::string& file_id) {
  auto files = hub.request("GET", fmt::format("/sessions/{}/files", platform::text::percent_encode_segment(session_id)));
  if (!files) return std::unexpected(failed(fmt::format("the chat's files: {}", files.error().display())));
  if (files->is_array()) {
    for (const auto& f : *files) {
      // Entries that are not objects or have no string id are passed over, so an odd one doesn't
      // end the search; the first match wins.
      if (!f.is_object()) continue;
      auto id = f.find("file_id");
      if (id == f.end() || !id->is_string() || id->get<std::string>() != file_id) continue;
      Listed out;
      if (auto n = f.find("name"); n != f.end() && n->is_string()) out.name = n->get<std::string>();
      if (auto s = f.find("size"); s != f.end() && s->is_number_unsigned()) out.size = s->get<std::uint64_t>();
      return out;
    }
  }
  return std::unexpected(refused("no file by that id in this chat"));
}

}  // namespace

std::string upload_line(std::uint64_t done, std::uint64_t total) {
  // Adding 1048575 before dividing rounds up: a total of 2097153 gives 3145728 / 1048576 = 3, so
  // with 1572864 bytes done the line reads "uploaded 1 of 3 MB".
  return fmt::format("uploaded {} of {} MB\n", done / 1048576, (total + 1048575) / 1048576);
}

Outcome export_to_session(const fs::path& folder, const std::string& session_id, const platform::Value& args,
                          std::string_view purpose, const dispatch::ChannelPtr& output) {
  // Only a JSON true counts; a missing member or the string "true" leaves the flag false.
  bool include_git = args.is_object() && args.contains("include_git") && args["include_git"].is_boolean() &&
                     args["include_git"].get<bool>();
  auto root = root_of(folder);
  if (!root) return root.error();
  auto name = name_of(*root);
  auto zip = zips::zip_name(name);
  // The zip lives in the temporary folder only until this call ends.
  auto packed = zips::pack(*root, name, include_git, zips::CALL_LIMIT, fs::temp_directory_path());
  if (!packed) return packed.error();
  auto summary = packed->summary(zip);
  auto hub = hub::client();
  if (!hub) return failed(hub.error());
  auto answer = hub->upload_workspace_zip_file(session_id, zip, packed->zip.path(), purpose,
                                               [&](std::uint64_t done, std::uint64_t total) {
                                                 if (output)
                                                   output->send({{"stream", "stdout"}, {"text", upload_line(done, total)}});
                                               });
  if (!answer) return failed(fmt::format("the zip didn't reach the Pellora server: {}", answer.error().display()));
  // An answer without a `file_id` still counts as a success; the summary then carries null there.
  auto id = answer->is_object() ? answer->find("file_id") : answer->end();
  summary["file_id"] = answer->is_object() && id != answer->end() ? *id : platform::Value();
  return Outcome::of(std::move(summary));
}

Outcome import_from_session(const std::string& session_id, const platform::Value& args, const std::string& dest) {
  if (dest.empty()) return refused("the user didn't choose a folder to extract it into");
  auto file_id = text(args, "file_id");
  auto hub = hub::client();
  if (!hub) return failed(hub.error());
  auto file = listed(*hub, session_id, file_id);
  if (!file) return file.error();
  auto lower = platform::text::ascii_lower(file->name);
  // The name is lowered first, so "Photos.ZIP" passes; a file listed without a name is refused
  // here.
  if (lower.size() <= 3 || !lower.ends_with(".zip")) return refused(fmt::format("{} is not a .zip", file->name));
  // The 4096 is IMPORT_LIMIT in MB (4294967296 / 1048576) and has to change with it.
  if (file->size && *file->size > IMPORT_LIMIT) return refused(fmt::format("{} is over {} MB", file->name, 4096));
  // The chat's zip holds the user's data: it waits in a folder only this
  // user can enter, not loose in the shared temporary folder.
  std::string private_dir = (fs::temp_directory_path() / ".pellora-import-XXXXXX").string();
  // mkdtemp replaces the six X's in the string itself, so `private_dir` names the real folder only
  // after this call.
  if (!::mkdtemp(private_dir.data()))
    return failed(fmt::format("the temporary folder: {}", platform::files::errno_text(errno)));
  // Removes the folder and the zip on each return below. It is set up only once mkdtemp has
  // succeeded, and a failed removal goes into `ec` instead of being thrown from the destructor.
  struct Gone {
    fs::path p;
    ~Gone() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } gone{private_dir};
  auto temp = gone.p / fmt::format(".pellora-import-{}.zip", zips::unique());
  if (auto got = hub->download_file_to(file_id, temp, IMPORT_LIMIT); !got)
    return failed(fmt::format("{}: {}", file->name, got.error().display()));
  int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failed(fmt::format("the zip: {}", platform::files::errno_text(errno)));
  // The result is looked at only after the descriptor is closed, so a failed unpacking doesn't
  // leak it.
  auto done = zips::unpack_into(fd, dest);
  ::close(fd);
  if (!done) return done.error();
  return Outcome::of(std::move(*done));
}

Outcome save_from_session(const fs::path& folder, const std::string& session_id, const platform::Value& args,
                          changes::Journal* journal) {
  auto file_id = text(args, "file_id");
  auto path = text(args, "path");
  auto root = root_of(folder);
  if (!root) return root.error();
  auto hub = hub::client();
  if (!hub) return failed(hub.error());
  auto file = listed(*hub, session_id, file_id);
  if (!file) return file.error();
  if (file->size && *file->size > CHAT_FILE_LIMIT) return refused(fmt::format("{} is over 25 MB", file->name));
  auto bytes = hub->download_file(file_id);
  if (!bytes) return failed(fmt::format("{}: {}", file->name, bytes.error().display()));
  // The listing may have given no size, so the received bytes are measured too; exactly 26214400
  // still pass.
  if (bytes->size() > CHAT_FILE_LIMIT) return refused(fmt::format("{} is over 25 MB", file->name));
  auto saved = writes::save(*root, path, *bytes, journal);
  if (!saved.ok()) return saved;
  auto v = saved.value();
  v["name"] = file->name;
  v["source"] = "session";
  // `archive` follows the chat's file name, not `path`: it is set from that name, or dropped when
  // the name has no archive kind, whatever the save put there.
  if (auto kind = archives::kind_of(file->name)) v["archive"] = std::string(archives::kind_name(kind->first));
  else v.erase("archive");
  return Outcome::of(std::move(v));
}

}  // namespace client_calls::exchange
