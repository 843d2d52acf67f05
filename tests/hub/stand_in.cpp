/*
 * Runs an HTTP server on a loopback port and answers from a script that a test can change while it
 * runs. Requests reach `handle` on server threads, are recorded, then pass the scripted faults,
 * custom routes, canned answers, file and upload paths and last the built-in endpoints; the first
 * of these that answers ends the request. Scripts, faults and records are shared with the test's
 * own threads under `m_`. That mutex is not recursive, so code holding it must not call a method
 * that locks it again. Timed pauses go through `wait`, which lets `stop` wake them before it joins
 * the server thread.
 */
#include "hub/stand_in.hpp"

#include <httplib.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/text.hpp"

namespace test_hub {
namespace {

const char* NOT_JSON = "this answer is not JSON";

// Turns a Reply into the library's response. A plain body goes out with its length; a chunked one
// is handed over as a callback that the library calls again with a growing offset until it reports
// done or returns false.
void put(httplib::Response& res, const Reply& r) {
  res.status = r.status;
  for (const auto& [k, v] : r.headers) res.set_header(k.c_str(), v);
  if (!r.chunked) return res.set_content(r.body, r.content_type.c_str());
  // The body is captured by value because the callback runs after `handle` has returned and its
  // Reply is gone. `cut` 0 means no cut. With a body of 100 bytes and `cut` 40, the first call
  // writes 40 bytes and the next, at offset 40, breaks the connection. A `cut` beyond the body
  // still breaks it, after the whole body went out.
  res.set_chunked_content_provider(r.content_type, [body = r.body, cut = r.cut_at](size_t offset, httplib::DataSink& sink) {
    const std::size_t end = cut ? std::min(cut, body.size()) : body.size();
    if (offset >= end) {
      if (cut) return false;  // drops the connection before the last chunk
      sink.done();
      return true;
    }
    const std::size_t n = std::min<std::size_t>(65536, end - offset);
    return sink.write(body.data() + offset, n);
  });
}

Reply json(int status, const Value& v) { return Reply::json(status, v); }

// Builds one server-sent event. With number 2, no name and data "a\nb" the result is "id: 2\ndata:
// a\ndata: b\n\n": each line of the data needs its own "data:" prefix, and the closing blank line
// is what ends the event. Raw bytes skip all of this, so they must bring their own line ends.
std::string format_event(const Event& e, std::size_t number) {
  if (e.raw) return *e.raw;
  std::string out;
  if (!e.name.empty()) out += fmt::format("event: {}\n", e.name);
  if (e.numbered) out += fmt::format("id: {}\n", e.id.value_or(std::to_string(number)));
  for (auto line : platform::text::split(e.data, '\n')) out += fmt::format("data: {}\n", line);
  return out + "\n";
}

// The scheme is compared exactly, so "bearer x" gives no token. 7 is the length of "Bearer " with
// its space.
std::optional<std::string> bearer_of(const Recorded& r) {
  auto h = r.header("authorization");
  if (!h || !h->starts_with("Bearer ")) return std::nullopt;
  return h->substr(7);
}

}  // namespace

// ---- records ----

std::optional<std::string> Recorded::header(const std::string& name) const {
  // Works because `handle` stores header names in lower case; a Recorded built by hand must do the
  // same.
  auto it = headers.find(platform::text::ascii_lower(name));
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

// Scans the raw target, so the value comes back as sent, percent escapes included. For
// "/x?a=1&after=7", "after" gives "7"; a name without "=" gives an empty string, which differs
// from the none of an absent name.
std::optional<std::string> Recorded::param(const std::string& name) const {
  auto q = target.find('?');
  if (q == std::string::npos) return std::nullopt;
  for (auto pair : platform::text::split(std::string_view(target).substr(q + 1), '&')) {
    auto eq = pair.find('=');
    if (!pair.empty() && pair.substr(0, eq) == name)
      return std::string(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
  }
  return std::nullopt;
}

// The pointer leads into this record's own `parts` and is valid as long as the record and that
// vector are left alone.
const Recorded::Part* Recorded::part(const std::string& name) const {
  for (const auto& p : parts)
    if (p.name == name) return &p;
  return nullptr;
}

// The last argument turns parse exceptions off, so a bad body yields a discarded value. Callers
// have to check the type before they read members.
Value Recorded::json() const { return Value::parse(body, nullptr, false); }

Event Event::json(const Value& v, milliseconds pause) {
  Event e;
  e.data = v.dump();
  e.pause = pause;
  return e;
}

Event Event::bytes(std::string raw) {
  Event e;
  e.raw = std::move(raw);
  return e;
}

// The three fixed pieces give the numbering a client sees: with one middle event, turn_start is 1,
// the middle one 2 and message_done 3. For id "turn-1" the message id is "m-turn-1".
Turn simple_turn(const std::string& id, const std::vector<Value>& middle) {
  Turn t{id, {}, false};
  t.events.push_back(Event::json({{"type", "turn_start"}, {"turn_id", id}}));
  for (const auto& v : middle) t.events.push_back(Event::json(v));
  t.events.push_back(Event::json({{"type", "message_done"}, {"message_id", "m-" + id}, {"content", "done"}}));
  return t;
}

// ---- life ----

Hub::Hub() { start(0); }
Hub::Hub(int port) { start(port); }
Hub::~Hub() { stop(); }

// Binds first and starts the thread afterwards, so a port that can't be had is thrown to the
// constructor's caller before any thread exists.
void Hub::start(int port) {
  server_ = std::make_unique<httplib::Server>();
  // A stream, a scripted silence or a refresh pause keeps its worker busy for its whole length, so
  // this number also limits how many of them can run side by side before further requests have to
  // queue.
  server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
  // The library objects are passed as plain pointers; `handle` casts them back to exactly these
  // two types.
  auto h = [this](const httplib::Request& req, httplib::Response& res) { handle(&req, &res); };
  server_->Get(".*", h);
  server_->Post(".*", h);
  server_->Put(".*", h);
  server_->Patch(".*", h);
  server_->Delete(".*", h);
  // SO_REUSEADDR only: the library's default adds SO_REUSEPORT, with which a
  // second Hub on a taken port silently shares it with the first.
  server_->set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  // The sink is copied under the lock and called outside it, so a sink may itself call methods of
  // the Hub without a deadlock, and a slow one doesn't block other requests.
  server_->set_logger([this](const httplib::Request& req, const httplib::Response& res) {
    std::function<void(const std::string&)> sink;
    {
      std::lock_guard g(m_);
      sink = log_sink_;
    }
    if (sink) sink(fmt::format("{} {} {}", req.method, req.target, res.status));
  });
  // Loopback only: the stand-in never listens on another address.
  errno = 0;
  if (port == 0) port_ = server_->bind_to_any_port("127.0.0.1");
  else port_ = server_->bind_to_port("127.0.0.1", port) ? port : -1;
  // Both ways of binding report failure as a number that is not positive. errno was cleared before
  // the call, so a value found here is not left over from earlier work; it is saved at once
  // because later calls may change it.
  if (port_ <= 0) {
    int err = errno;
    if (err == EADDRINUSE)
      throw std::runtime_error(fmt::format("127.0.0.1:{} is already in use (another stand-in Hub?): choose another "
                                           "--port, or 0 for any free one", port));
    throw std::runtime_error(fmt::format("could not listen on 127.0.0.1:{}: {}", port,
                                         err ? std::strerror(err) : "unknown error"));
  }
  // The constructor returns after the server reports that it is running, so a test can send its
  // first request right away, without retries.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(milliseconds(1));
}

// Can be called more than once: the destructor calls it again after an explicit stop, and the flag
// makes that call return early.
void Hub::stop() {
  {
    std::lock_guard g(m_);
    if (stopping_) return;
    stopping_ = true;
  }
  // The waiters must wake before the join. The server thread ends after its workers do, and a
  // worker asleep in `wait` on a held-open turn has no deadline of its own.
  cv_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void Hub::log_requests(std::function<void(const std::string& line)> sink) {
  std::lock_guard g(m_);
  log_sink_ = std::move(sink);
}

std::string Hub::url() const { return fmt::format("http://127.0.0.1:{}", port_); }

// Sleeps for `d` or until the Hub stops. Must be called without `m_`, since it takes the lock
// itself. From 24 hours up it waits with no deadline at all, which is how a held-open turn stays
// open. Once the Hub is stopping it returns false at once, whatever `d` is.
bool Hub::wait(milliseconds d) {
  std::unique_lock g(m_);
  auto stopping = [this] { return stopping_; };
  if (d >= std::chrono::hours(24)) cv_.wait(g, stopping);
  else cv_.wait_for(g, d, stopping);
  return !stopping_;
}

// ---- scripting ----

void Hub::accept(const std::string& token) {
  std::lock_guard g(m_);
  tokens_.insert(token);
}
void Hub::revoke(const std::string& token) {
  std::lock_guard g(m_);
  tokens_.erase(token);
}
bool Hub::accepts(const std::string& token) const {
  std::lock_guard g(m_);
  return tokens_.contains(token);
}
void Hub::script_turn(Turn turn) {
  std::lock_guard g(m_);
  // Stored behind a shared pointer to const, so the queue, the turn's state and its running
  // streams all use one copy that nobody changes.
  scripted_.push_back(std::make_shared<const Turn>(std::move(turn)));
}
void Hub::repeat_scripts() {
  std::lock_guard g(m_);
  repeat_ = true;
}
void Hub::script_polls(std::vector<Value> answers) {
  std::lock_guard g(m_);
  for (auto& a : answers) polls_.push_back(std::move(a));
}
// One reply per method and path: a second call for the same pair replaces the first. The reply is
// not used up by being served.
void Hub::answer(const std::string& method, const std::string& path, Reply reply) {
  std::lock_guard g(m_);
  canned_[{method, path}] = std::move(reply);
}
void Hub::route(const std::string& method, const std::string& pattern, Handler handler) {
  std::lock_guard g(m_);
  // The pattern is compiled here, so a malformed one throws at the test's call and not later on a
  // server thread.
  routes_.push_back({method, std::regex(pattern), std::move(handler)});
}
void Hub::refresh_pause(milliseconds d) {
  std::lock_guard g(m_);
  refresh_pause_ = d;
}

// ---- faults ----

void Hub::drop_after(std::size_t k, int times) {
  std::lock_guard g(m_);
  drop_k_ = k;
  drop_times_ = times;
}
void Hub::stall_after(std::size_t k, milliseconds t, int times) {
  std::lock_guard g(m_);
  stall_k_ = k;
  stall_t_ = t;
  stall_times_ = times;
}
void Hub::fail_next(int n, int status, std::string body, const std::string& path) {
  std::lock_guard g(m_);
  fail_n_ = n;
  fail_status_ = status;
  fail_body_ = std::move(body);
  fail_path_ = std::regex(path);
}
void Hub::silent_for(milliseconds t, int n) {
  std::lock_guard g(m_);
  silent_t_ = t;
  silent_n_ = n;
}
void Hub::replay_duplicates(std::size_t k, int n) {
  std::lock_guard g(m_);
  replay_k_ = k;
  replay_n_ = n;
}
void Hub::non_json(int n) {
  std::lock_guard g(m_);
  non_json_n_ = n;
}
// The entry is only marked, and an unknown id is ignored. A stream already under way goes on, as
// the mark is read when a client attaches again.
void Hub::forget_turn(const std::string& turn_id) {
  std::lock_guard g(m_);
  if (auto it = turns_.find(turn_id); it != turns_.end()) it->second->gone = true;
}

// ---- records ----

std::vector<Recorded> Hub::requests() const {
  // Returns a copy, so the caller can walk it while server threads add more records.
  std::lock_guard g(m_);
  return log_;
}
std::vector<Recorded> Hub::requests_to(const std::string& prefix) const {
  std::vector<Recorded> out;
  // `requests` takes the lock itself, so this method must not hold it.
  for (auto& r : requests())
    if (r.path.starts_with(prefix)) out.push_back(r);
  return out;
}
void Hub::clear_requests() {
  std::lock_guard g(m_);
  log_.clear();
}

// ---- serving ----

Reply Hub::maybe_non_json(Reply r) {
  std::lock_guard g(m_);
  if (non_json_n_ > 0) {
    --non_json_n_;
    return {r.status, NOT_JSON, "text/plain"};
  }
  return r;
}

// Takes `m_` through `accepts`, so it has to be called before the caller locks.
bool Hub::authorised(const Recorded& r) const {
  auto token = bearer_of(r);
  return token && accepts(*token);
}

// Everything that depends on shared state is picked in one locked block, and the answer is made
// after it. Custom handlers therefore run unlocked and may script the Hub further from inside.
void Hub::handle(const void* request, void* response) {
  const auto& req = *static_cast<const httplib::Request*>(request);
  auto& res = *static_cast<httplib::Response*>(response);
  Recorded r{req.method, req.path, req.target, {}, req.body, {}};
  for (const auto& [k, v] : req.headers) r.headers.emplace(platform::text::ascii_lower(k), v);
  for (const auto& [k, f] : req.files) r.parts.push_back({f.name, f.filename, f.content_type, f.content});
  milliseconds silent{0};
  std::optional<Reply> fail;
  Handler custom;
  std::optional<Reply> canned;
  {
    std::lock_guard g(m_);
    // Recorded before any wait or answer, so a request that is still stalled, or ends in a fault,
    // already shows up in `requests`.
    log_.push_back(r);
    // Strips the stored copy alone; `r` keeps its body and parts for the handlers below.
    if (!keep_bodies_) {
      log_.back().body.clear();
      log_.back().parts.clear();
    }
    // Silence and failure are counted separately, and one request can use up both: it waits first
    // and then gets the failure status.
    if (silent_n_ > 0) {
      --silent_n_;
      silent = silent_t_;
    }
    // The regex has to match the whole path, without the query. Requests that don't match leave
    // the count as it is.
    if (fail_n_ > 0 && std::regex_match(r.path, fail_path_)) {
      --fail_n_;
      fail = Reply{fail_status_, fail_body_, "application/json"};
    }
    // Walks from the newest route back and stops at the first match, which is how a later route
    // overrides an earlier one.
    for (auto it = routes_.rbegin(); it != routes_.rend() && !custom; ++it)
      if (it->method == r.method && std::regex_match(r.path, it->pattern)) custom = it->handler;
    if (auto it = canned_.find({r.method, r.path}); it != canned_.end()) canned = it->second;
  }
  if (silent.count() && !wait(silent)) {
    res.status = 503;
    return;
  }
  if (fail) return put(res, *fail);
  if (custom) return put(res, maybe_non_json(custom(r)));
  if (canned) return put(res, maybe_non_json(*canned));
  // Comes before `files_endpoint`, which would copy the file into its reply. A false return has
  // written nothing, so the request can still be answered further down, for example with 401 when
  // the token is missing.
  if (stream_file(r, &res)) return;
  if (auto reply = files_endpoint(r)) return put(res, maybe_non_json(*reply));
  // An empty result here means that `builtin` has already set up a stream on `res`, so nothing
  // more may be put into it.
  if (auto reply = builtin(r, &res)) put(res, maybe_non_json(*reply));
}

// ---- chat files and zip uploads ----

void Hub::put_file(const std::string& session, const std::string& id, const std::string& name, std::string bytes,
                   const Value& listed) {
  std::lock_guard g(m_);
  // A replaced file keeps its place in the list and is not listed twice.
  if (!files_.contains(id)) file_order_.push_back(id);
  files_[id] = {session, name, std::move(bytes), listed.is_object() ? listed : Value::object()};
}
std::optional<std::string> Hub::file_bytes(const std::string& id) const {
  std::lock_guard g(m_);
  auto it = files_.find(id);
  if (it == files_.end()) return std::nullopt;
  return it->second.bytes;
}
void Hub::upload_create_extra(const Value& extra) {
  std::lock_guard g(m_);
  create_extra_ = extra;
}
void Hub::resumable_uploads(bool on) {
  std::lock_guard g(m_);
  resumable_ = on;
}
void Hub::script_chunks(std::vector<ChunkFault> faults) {
  std::lock_guard g(m_);
  for (auto& f : faults) chunk_faults_.push_back(f);
}
// A negative offset restores true answers. Each call sets both values, so leaving out the second
// argument also ends a blank status set earlier.
void Hub::lie_offset(long long offset, bool blank_status) {
  std::lock_guard g(m_);
  lie_offset_ = offset;
  blank_status_ = blank_status;
}
void Hub::keep_bodies(bool on) {
  std::lock_guard g(m_);
  keep_bodies_ = on;
}

// A chat file's content goes out in pieces straight from the store, so a
// large one is never copied whole.
bool Hub::stream_file(const Recorded& r, void* response) {
  static const std::regex CONTENT("/files/([^/]+)/content");
  std::smatch m;
  const std::string p = r.target.substr(0, r.target.find('?'));
  if (r.method != "GET" || !std::regex_match(p, m, CONTENT) || !authorised(r)) return false;
  const std::string* bytes = nullptr;
  {
    std::lock_guard g(m_);
    auto it = files_.find(platform::text::percent_decode(m[1].str()));
    if (it == files_.end()) return false;
    bytes = &it->second.bytes;  // map nodes stay where they are
  }
  auto& res = *static_cast<httplib::Response*>(response);
  res.status = 200;
  // Each call writes 1 << 20 (1048576) bytes at most; the library comes back with a higher offset
  // until the declared size is reached.
  res.set_content_provider(bytes->size(), "application/octet-stream",
                           [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             return sink.write(bytes->data() + offset, std::min<std::size_t>(length, 1 << 20));
                           });
  return true;
}

// Works in two stages: first decide whether the path belongs here at all, then check the token,
// then lock and serve. An empty result sends the request on to `builtin`.
std::optional<Reply> Hub::files_endpoint(const Recorded& r) {
  static const std::regex CONTENT("/files/([^/]+)/content");
  static const std::regex LIST("/sessions/([^/]+)/files");
  static const std::regex CREATE("/sessions/([^/]+)/workspace-zips/uploads");
  static const std::regex UPLOAD("/sessions/([^/]+)/workspace-zips/uploads/([^/]+)");
  static const std::regex ONE_SHOT("/sessions/([^/]+)/workspace-zips");
  std::smatch m;
  // Matched on the path as sent, so an encoded "/" stays inside its segment.
  const std::string p = r.target.substr(0, r.target.find('?'));
  bool get = r.method == "GET", post = r.method == "POST", patch = r.method == "PATCH";
  // Content of a file it was never given falls through to the echo, as before.
  if (get && std::regex_match(p, m, CONTENT)) {
    std::lock_guard g(m_);
    // This test comes before the token check, so an unknown file gets the echo even without a
    // valid token.
    if (!files_.contains(platform::text::percent_decode(m[1].str()))) return std::nullopt;
  }
  bool any = (get && (std::regex_match(p, CONTENT) || std::regex_match(p, LIST) || std::regex_match(p, UPLOAD))) ||
             (post && (p == "/files" || std::regex_match(p, CREATE) || std::regex_match(p, ONE_SHOT))) ||
             (patch && std::regex_match(p, UPLOAD));
  if (!any) return std::nullopt;
  if (!authorised(r)) return json(401, {{"detail", "unauthorized"}});
  std::lock_guard g(m_);
  // Runs with `m_` held by the method. The size is read before the bytes are moved away.
  auto store = [&](const std::string& session, const std::string& name, std::string bytes) {
    std::string id = fmt::format("file-{}", ++file_counter_);
    file_order_.push_back(id);
    std::size_t n = bytes.size();
    files_[id] = {session, name, std::move(bytes), Value::object()};
    return Value{{"file_id", id}, {"name", name}, {"size", n}, {"chars", n}};
  };

  if (get && std::regex_match(p, m, CONTENT)) {
    auto it = files_.find(platform::text::percent_decode(m[1].str()));
    if (it == files_.end()) return std::nullopt;
    return Reply{200, it->second.bytes, "application/octet-stream"};
  }
  if (get && std::regex_match(p, m, LIST)) {
    Value list = Value::array();
    for (const auto& id : file_order_) {
      // Ids enter `file_order_` and `files_` together, so this lookup finds an existing entry and
      // doesn't create one.
      const auto& f = files_[id];
      if (f.session != m[1].str()) continue;
      Value entry = {{"file_id", id}, {"name", f.name}, {"size", f.bytes.size()}};
      // Merged last, so a `listed` member with the same name, such as "size", replaces the true
      // value in the list.
      for (const auto& [k, v] : f.listed.items()) entry[k] = v;
      list.push_back(std::move(entry));
    }
    return json(200, list);
  }
  if (post && p == "/files") {
    auto* session = r.part("session_id");
    auto* file = r.part("file");
    if (!session || !file) return json(422, {{"detail", "session_id and file"}});
    // A file of exactly 26214400 bytes is still taken.
    if (file->content.size() > 26214400) return json(413, {{"detail", "too large"}});
    return json(200, store(session->content, file->file_name, file->content));
  }
  if (post && std::regex_match(p, m, CREATE)) {
    if (!resumable_) return json(404, {{"detail", "Not Found"}});
    auto body = r.json();
    std::string id = fmt::format("up-{}", ++upload_counter_);
    Upload u;
    u.session = m[1];
    u.name = body.value("name", "");
    u.size = body.value("size", std::uint64_t(0));
    uploads_[id] = u;
    Value answer = {{"upload_id", id}, {"offset", 0}};
    // The extra members may overwrite "offset", which makes the client resume from there. The held
    // bytes are then filled up to match, but not past the declared size: offset 100 with size 40
    // holds 40 zeros. A negative offset, or one that isn't an integer, leaves the upload empty.
    for (const auto& [k, v] : create_extra_.items()) answer[k] = v;
    if (answer["offset"].is_number_integer() && answer["offset"].get<std::int64_t>() >= 0) {
      // A Hub that says it holds bytes holds them: zeros, as far as a test goes.
      auto held = std::min<std::uint64_t>(answer["offset"].get<std::uint64_t>(), u.size);
      uploads_[id].bytes.assign(held, '\0');
    }
    return json(201, answer);
  }
  if (std::regex_match(p, m, UPLOAD)) {
    auto it = uploads_.find(m[2].str());
    if (it == uploads_.end()) return json(404, {{"detail", "no such upload"}});
    auto& u = it->second;
    // Turns the collected bytes into a stored file once. Later calls find `done` set and report
    // the same file id, so asking for the status again makes no second file.
    auto finish = [&]() -> Value {
      if (!u.done) {
        u.done = true;
        u.file_id = store(u.session, u.name, std::move(u.bytes))["file_id"];
        u.bytes.clear();
      }
      const auto& f = files_[u.file_id];
      return {{"file_id", u.file_id}, {"name", f.name}, {"size", f.bytes.size()}};
    };
    if (get) {
      if (blank_status_) return json(200, Value::object());
      // `done` has to be tested as well, because finishing empties `bytes` and the size comparison
      // would no longer hold. An upload of size 0 is complete at its first status request.
      if (u.done || u.bytes.size() >= u.size) return json(200, {{"file", finish()}});
      return json(200, {{"offset", u.bytes.size()}});
    }
    // Faults are used up in order, one per chunk request, before the offset is looked at. The
    // chunk is not stored, so what the Hub holds stays the same and a client can send it again.
    if (!chunk_faults_.empty()) {
      auto f = chunk_faults_.front();
      chunk_faults_.erase(chunk_faults_.begin());
      if (f.offset) return json(f.status, {{"offset", u.bytes.size()}});
      return json(f.status, {{"detail", fmt::format("scripted {}", f.status)}});
    }
    // Also returns before the chunk is stored; unlike the scripted faults it stays in force until
    // `lie_offset` is called again.
    if (lie_offset_ >= 0) return json(200, {{"offset", lie_offset_}});
    auto offset = r.header("upload-offset");
    // Chunks must join without gap or overlap. With 4 bytes held, an upload-offset of 4 is taken,
    // while 3 or a missing header gets 409 with the offset 4 to resume from.
    if (!offset || std::stoull(*offset) != u.bytes.size()) return json(409, {{"offset", u.bytes.size()}});
    u.bytes += r.body;
    if (u.bytes.size() >= u.size) return json(200, {{"file", finish()}});
    return json(200, {{"offset", u.bytes.size()}});
  }
  if (post && std::regex_match(p, m, ONE_SHOT)) {
    auto* file = r.part("file");
    if (!file) return json(422, {{"detail", "file"}});
    return json(200, store(m[1], file->file_name, file->content));
  }
  return std::nullopt;
}

// Returns the answer, or nothing once a stream has been set up on `response`. Locks are taken per
// endpoint and released before `stream`, which locks for itself.
std::optional<Reply> Hub::builtin(const Recorded& r, void* response) {
  static const std::regex TURNS("/sessions/([^/]+)/turns");
  static const std::regex EVENTS("/sessions/([^/]+)/turns/([^/]+)/events");
  const Reply unauthorised = json(401, {{"detail", "unauthorized"}});
  std::smatch m;
  const auto& p = r.path;
  bool get = r.method == "GET", post = r.method == "POST";

  if (get && p == "/health") return json(200, {{"ok", true}});
  if (get && p == "/sessions") return authorised(r) ? json(200, {{"sessions", Value::array()}}) : unauthorised;

  if (post && std::regex_match(p, m, TURNS)) {
    if (!authorised(r)) return unauthorised;
    auto state = std::make_shared<TurnState>();
    state->session = m[1];
    {
      std::lock_guard g(m_);
      if (!scripted_.empty()) {
        state->turn = scripted_.front();
        scripted_.erase(scripted_.begin());
        // The same shared turn goes back to the end, so with A and B scripted the POSTs get A, B,
        // A, B and so on.
        if (repeat_) scripted_.push_back(state->turn);
      } else {
        auto body = r.json();
        std::string text = body.is_object() && body.contains("text") && body["text"].is_string() ? body["text"].get<std::string>() : "";
        state->turn = std::make_shared<const Turn>(simple_turn(fmt::format("turn-{}", ++turn_counter_),
                                                               {{{"type", "token"}, {"text", "You said: " + text}}}));
      }
      // A turn id that comes up again, as with repeated scripts, replaces the older state:
      // attaching then works for the latest session, and an earlier `forget_turn` no longer
      // applies.
      turns_[state->turn->id] = state;
    }
    stream(response, state, 0, 0);
    return std::nullopt;
  }

  if (get && std::regex_match(p, m, EVENTS)) {
    if (!authorised(r)) return unauthorised;
    std::shared_ptr<TurnState> state;
    std::size_t replay = 0;
    {
      std::lock_guard g(m_);
      // The turn must also belong to the session in the path; a known id under another session
      // gets the same 404 as an unknown one.
      if (auto it = turns_.find(m[2]); it != turns_.end() && !it->second->gone && it->second->session == m[1].str())
        state = it->second;
      // A replay is used up only when the turn was found, so a 404 doesn't cost one.
      if (state && replay_n_ > 0) {
        --replay_n_;
        replay = replay_k_;
      }
    }
    if (!state) return json(404, {{"detail", "no such turn"}});
    std::size_t after = 0;
    // The number of the last event the client has seen; without it the turn is sent from its
    // start.
    if (auto a = r.param("after")) after = std::stoull(*a);
    stream(response, state, after, replay);
    return std::nullopt;
  }

  if (post && p == "/auth/login/start") {
    std::lock_guard g(m_);
    ++login_counter_;
    return json(200, {{"login_id", fmt::format("login-{}", login_counter_)},
                      {"user_code", fmt::format("PLRA-{:04}", login_counter_)},
                      {"verification_uri", url() + "/verify"},
                      {"interval", 1}});
  }
  if (post && p == "/auth/login/poll") {
    Value answer = {{"state", "pending"}};
    std::lock_guard g(m_);
    if (!polls_.empty()) {
      answer = polls_.front();
      polls_.erase(polls_.begin());
    }
    // Inserts directly and not through `accept`, because the lock is already held here.
    if (answer.is_object() && answer.value("state", Value()) == "ok" && answer.contains("token") && answer["token"].is_string())
      tokens_.insert(answer["token"].get<std::string>());
    return json(200, answer);
  }
  if (post && p == "/auth/logout") {
    auto token = bearer_of(r);
    if (!token || !accepts(*token)) return unauthorised;
    auto body = r.json();
    std::lock_guard g(m_);
    // "everywhere" drops every accepted token, not just the caller's. Otherwise the other tokens
    // stay valid.
    if (body.is_object() && body.value("everywhere", false)) tokens_.clear();
    else tokens_.erase(*token);
    return json(200, {{"ok", true}});
  }
  if (post && p == "/auth/refresh") {
    auto token = bearer_of(r);
    if (!token || !accepts(*token)) return unauthorised;
    milliseconds pause;
    {
      std::lock_guard g(m_);
      // Copied out under the lock and waited for without it, so other requests are served during
      // the pause.
      pause = refresh_pause_;
    }
    if (pause.count() && !wait(pause)) return json(503, {{"detail", "stopping"}});
    // Check, removal and insertion share one lock. When two refreshes with the same token overlap,
    // the first to get here rotates it and the second gets 401.
    std::lock_guard g(m_);
    // The old token may have been rotated by an overlapping refresh meanwhile.
    if (!tokens_.contains(*token)) return unauthorised;
    std::string fresh = fmt::format("rotated-{}", ++token_counter_);
    tokens_.erase(*token);
    tokens_.insert(fresh);
    return json(200, {{"token", fresh}});
  }

  // Any other path: an echo of what arrived.
  auto body = r.json();
  auto auth = r.header("authorization");
  return json(200, {{"method", r.method},
                    {"path", r.path},
                    {"target", r.target},
                    {"body", body.is_discarded() ? Value(r.body) : body},
                    {"authorization", auth ? Value(*auth) : Value()}});
}

// Sends the turn's events from a given point on as one chunked response. The faults are claimed
// here, once per stream, so one stream can take both a stall and a drop.
void Hub::stream(void* response, std::shared_ptr<TurnState> state, std::size_t after, std::size_t replay) {
  auto& res = *static_cast<httplib::Response*>(response);
  std::optional<std::size_t> drop, stall;
  milliseconds stall_t{0};
  {
    std::lock_guard g(m_);
    if (drop_times_ > 0) {
      --drop_times_;
      drop = drop_k_;
    }
    if (stall_times_ > 0) {
      --stall_times_;
      stall = stall_k_;
      stall_t = stall_t_;
    }
  }
  // `after` counts events, so it is also the index of the next one. With `after` 5 and `replay` 2
  // it starts at index 3 and sends numbers 4 and 5 again before 6. A `replay` larger than `after`
  // starts at 0 and doesn't wrap round.
  std::size_t from = after > replay ? after - replay : 0;
  res.status = 200;
  res.set_header("Cache-Control", "no-cache");
  // Runs the whole turn in a single call, which is why the offset is ignored. Holding `state`
  // keeps the turn alive even if its entry in `turns_` is replaced meanwhile.
  res.set_chunked_content_provider("text/event-stream", [this, state, from, drop, stall, stall_t](std::size_t, httplib::DataSink& sink) {
    const auto& events = state->turn->events;
    // Counts what this connection has sent, not the event numbers, so after a re-attachment drop
    // and stall count from zero again.
    std::size_t sent = 0;
    for (std::size_t i = from; i < events.size(); ++i) {
      if (drop && sent == *drop) return false;  // the connection breaks
      if (stall && sent == *stall && !wait(stall_t)) return false;
      if (events[i].pause.count() && !wait(events[i].pause)) return false;
      // Numbers come from the position in the turn, so an event has the same default id on each
      // connection.
      std::string text = format_event(events[i], i + 1);
      if (!sink.write(text.data(), text.size())) return false;
      ++sent;
    }
    // The check in the loop runs before an event, so a drop right after the last one needs this
    // second check. With 3 events to send, a drop after 3 breaks here, while one after 5 has no
    // effect.
    if (drop && sent == *drop) return false;
    if (state->turn->hold_open) {
      // Returning false afterwards closes without a final chunk, so the client doesn't take the
      // turn as properly ended.
      wait(std::chrono::hours(24 * 365));
      return false;
    }
    sink.done();
    return true;
  });
}

}  // namespace test_hub
