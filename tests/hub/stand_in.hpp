#pragma once
// The stand-in Hub: a scriptable Hub on 127.0.0.1 for tests and for trying the
// program by hand. It serves the health check, the sessions list, turns as
// server-sent events, re-attachment to a turn, device sign-in, sign-out,
// token rotation and any other JSON path (canned answers, else an echo), and
// records every request. Fault switches make it misbehave on purpose.
//
// New endpoints: `route(method, regex, handler)`; routes added later win over
// earlier ones and over the built-in endpoints.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/json.hpp"

namespace httplib {
class Server;
}

namespace test_hub {

using platform::Value;
using std::chrono::milliseconds;

struct Recorded {
  std::string method;
  std::string path;    // without the query
  std::string target;  // as sent, with the query
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;
  // The parts of a multipart/form-data body, by name.
  struct Part {
    std::string name, file_name, content_type, content;
  };
  std::vector<Part> parts = {};
  // The first part of that name, or none.
  const Part* part(const std::string& name) const;

  // The first value of a header (any case), or none.
  std::optional<std::string> header(const std::string& name) const;
  // A query parameter, or none.
  std::optional<std::string> param(const std::string& name) const;
  Value json() const;  // the body as JSON (discarded when it is not)
};

// One event of a scripted turn.
struct Event {
  std::string data;                // the data text (lines joined by "\n")
  std::optional<std::string> id;   // default: the event's number in its turn (1, 2, ...)
  std::string name;                // the `event:` line, none when empty
  milliseconds pause{0};           // wait before sending it
  std::optional<std::string> raw;  // bytes sent as they stand in place of the event
  bool numbered = true;            // false: an event with no id line at all

  static Event json(const Value& v, milliseconds pause = milliseconds(0));
  static Event bytes(std::string raw);
};

struct Turn {
  std::string id;
  std::vector<Event> events;
  // After the last event the connection stays open with nothing sent (a turn
  // still running), until the Hub stops.
  bool hold_open = false;
};

// A turn_start naming `id`, the given events, then message_done.
Turn simple_turn(const std::string& id, const std::vector<Value>& middle = {});

// A canned answer.
struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers = {};
  // Sent in chunks, with no length declared; with `cut_at` the connection is
  // dropped once that many bytes went out.
  bool chunked = false;
  std::size_t cut_at = 0;
  static Reply json(int status, const Value& v) { return {status, v.dump(), "application/json"}; }
};

using Handler = std::function<Reply(const Recorded&)>;

class Hub {
 public:
  Hub();                          // any free port
  explicit Hub(int port);
  ~Hub();
  Hub(const Hub&) = delete;

  std::string url() const;  // http://127.0.0.1:PORT
  int port() const { return port_; }
  void stop();
  // One line per answered request, "METHOD TARGET STATUS", from the server's
  // threads (a stream's line once it ends). Off until set.
  void log_requests(std::function<void(const std::string& line)> sink);

  // ---- scripting ----
  // Tokens the Hub accepts as bearer tokens.
  void accept(const std::string& token);
  void revoke(const std::string& token);
  bool accepts(const std::string& token) const;
  // The next turn POST answers this turn (queued in order); without any, a
  // short default turn that echoes the posted text.
  void script_turn(Turn turn);
  // From now on a scripted turn, once answered, goes back to the end of the
  // queue, so the scripted turns answer the turn POSTs over and over.
  void repeat_scripts();
  // The answers of the next login polls, in order; when none are left, "pending".
  // A poll answer with state "ok" and a string token makes that token accepted.
  void script_polls(std::vector<Value> answers);
  // A canned answer for a method and exact path (generic JSON paths).
  void answer(const std::string& method, const std::string& path, Reply reply);
  void route(const std::string& method, const std::string& pattern, Handler handler);
  // ---- chat files and zip uploads ----
  // A chat file the Hub holds (listed under /sessions/{session}/files and
  // served at /files/{id}/content); `listed` members (a "kind", a "type")
  // join its entry in the list.
  void put_file(const std::string& session, const std::string& id, const std::string& name, std::string bytes,
                const Value& listed = Value::object());
  std::optional<std::string> file_bytes(const std::string& id) const;
  // Members merged into every resumable-upload create answer ("chunk", "offset").
  void upload_create_extra(const Value& extra);
  // false: the create path answers 404, as a Hub without resumable uploads does.
  void resumable_uploads(bool on);
  // The next chunk requests answer these instead of taking the bytes: a status
  // with {"detail"}, or with `offset` true a 409 naming what the Hub holds.
  struct ChunkFault {
    int status;
    bool offset = false;
  };
  void script_chunks(std::vector<ChunkFault> faults);
  // Chunk answers name this offset instead of the true one (-1: the true one);
  // the status answer leaves out both `file` and `offset` when `blank_status`.
  void lie_offset(long long offset, bool blank_status = false);
  // false: request bodies are not kept in the records (large transfers).
  void keep_bodies(bool on);

  // The refresh endpoint waits this long before it answers.
  void refresh_pause(milliseconds d);

  // ---- faults ----
  // The next `times` streams close the connection after `k` events.
  void drop_after(std::size_t k, int times = 1);
  // The next `times` streams send `k` events, then nothing for `t`.
  void stall_after(std::size_t k, milliseconds t, int times = 1);
  // The next `n` requests whose path matches `path` (a regex) answer `status`
  // with `body`.
  void fail_next(int n, int status, std::string body = "", const std::string& path = ".*");
  // The next `n` requests wait `t` before anything is answered.
  void silent_for(milliseconds t, int n = 1);
  // The next `n` events requests first send again the `k` events up to `after`.
  void replay_duplicates(std::size_t k, int n = 1);
  // The next `n` JSON answers (any endpoint but streams) are a text that is not JSON.
  void non_json(int n = 1);
  // The turn is gone: its events path answers 404.
  void forget_turn(const std::string& turn_id);

  // ---- records ----
  std::vector<Recorded> requests() const;
  std::vector<Recorded> requests_to(const std::string& path_prefix) const;
  void clear_requests();

 private:
  struct TurnState {
    std::string session;
    std::shared_ptr<const Turn> turn;  // shared: a repeated script is not copied per answer
    bool gone = false;
  };
  struct Route {
    std::string method;
    std::regex pattern;
    Handler handler;
  };

  void start(int port);
  void handle(const void* req, void* res);  // httplib types stay out of this header
  bool wait(milliseconds d);                // false when the Hub is stopping
  std::optional<Reply> builtin(const Recorded& r, void* res);
  bool authorised(const Recorded& r) const;
  void stream(void* res, std::shared_ptr<TurnState> turn, std::size_t from, std::size_t replay);
  Reply maybe_non_json(Reply r);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex m_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<Recorded> log_;
  std::function<void(const std::string&)> log_sink_;
  std::set<std::string> tokens_;
  std::vector<std::shared_ptr<const Turn>> scripted_;
  bool repeat_ = false;
  std::map<std::string, std::shared_ptr<TurnState>> turns_;
  std::vector<Value> polls_;
  std::map<std::pair<std::string, std::string>, Reply> canned_;
  std::vector<Route> routes_;
  milliseconds refresh_pause_{0};
  int turn_counter_ = 0, login_counter_ = 0, token_counter_ = 0;
  // faults
  std::size_t drop_k_ = 0;
  int drop_times_ = 0;
  std::size_t stall_k_ = 0;
  milliseconds stall_t_{0};
  int stall_times_ = 0;
  int fail_n_ = 0, fail_status_ = 0;
  std::string fail_body_;
  std::regex fail_path_{".*"};
  int silent_n_ = 0;
  milliseconds silent_t_{0};
  std::size_t replay_k_ = 0;
  int replay_n_ = 0;
  int non_json_n_ = 0;
  // files and uploads
  struct StoredFile {
    std::string session, name, bytes;
    Value listed = Value::object();
  };
  struct Upload {
    std::string session, name, bytes;
    std::uint64_t size = 0;
    bool done = false;
    std::string file_id;
  };
  std::optional<Reply> files_endpoint(const Recorded& r);
  bool stream_file(const Recorded& r, void* response);
  std::map<std::string, StoredFile> files_;
  std::vector<std::string> file_order_;
  std::map<std::string, Upload> uploads_;
  Value create_extra_ = Value::object();
  bool resumable_ = true;
  std::vector<ChunkFault> chunk_faults_;
  long long lie_offset_ = -1;
  bool blank_status_ = false;
  bool keep_bodies_ = true;
  int file_counter_ = 0, upload_counter_ = 0;
};

}  // namespace test_hub
