// The AI settings and local-model commands through the dispatcher, with the services pointed at fakes.
#include "app/dispatcher.hpp"
#include "cloud/auth_manager.hpp"
#include "cloud/cloud_commands.hpp"
#include "common/file.hpp"
#include "fakes/fake_model_services.hpp"
#include "fakes/memory_secret_store.hpp"
#include "fakes/test_services.hpp"
#include "manuscript/commands.hpp"
#include "providers/provider_commands.hpp"
#include "secrets/bounded_secret_store.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace velmora;
using namespace velmora::app;
namespace vt = velmora::testing;
using vt::Reply;

namespace {

// Keeps the events in the order they were emitted. A command may emit from a pool thread while the
// test reads, so both sides take the mutex.
class RecordingSink final : public EventSink {
public:
    void emit(std::string_view event, std::string payload_json) override {
        std::lock_guard lock(m_mutex);
        m_events.emplace_back(std::string(event), std::move(payload_json));
    }
    // Returns a copy made under the lock, so a test can walk the list while later events are still
    // being added.
    std::vector<std::pair<std::string, std::string>> events() {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<std::string, std::string>> m_events;
};

// What a command came back with once wire_answer has split it. A failure carries its message as a
// JSON string, which error_of unwraps. The default reads as a failure with no text, so a callback
// that never ran can't pass for success.
struct Answer {
    bool ok = false;
    std::string json;
};

// Declaration order matters here. The services are built from the addresses of the fakes and from
// raw pointers into the sink and the secret store, and the dispatcher uses the services, registry
// and pool. Members are destroyed in reverse, so the dispatcher goes first and the things it uses
// go after it.
struct ProviderCommands : ::testing::Test {
    vt::FakeOllama ollama;
    vt::FakeOpenAI openai;
    vt::FakeOpenAI openrouter;
    vt::FakeAnthropic anthropic;
    vt::FakeGemini gemini;
    vt::FakeCloud cloud;
    vt::FakeService models_list;
    std::shared_ptr<vt::MemorySecretStore> secrets = std::make_shared<vt::MemorySecretStore>();
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    // The endpoints are matched by position, not by name: OpenAI, OpenRouter, Anthropic, Gemini,
    // cloud, Ollama, then the full address of the model list. Two entries in the wrong order would
    // send one provider's requests to another provider's fake.
    vt::TestServices services{
        {.endpoints = {openai.api_base(), openrouter.api_base(), anthropic.api_base(), gemini.api_base(), cloud.base(),
                       ollama.base(), models_list.base() + "/recommended_models.json"},
         .events = sink.get(),
         .secrets = secrets.get()}};
    std::shared_ptr<CommandRegistry> registry = std::make_shared<CommandRegistry>();
    std::shared_ptr<TaskPool> pool = std::make_shared<TaskPool>(2);
    Dispatcher dispatcher{services.get(), registry, pool};

    void SetUp() override {
        providers::register_provider_commands(*registry);
        cloud::register_cloud_commands(*registry);
    }

    // Turns an asynchronous command into a plain function call. The callback may run on a pool
    // thread, so the answer is written and read under a mutex. It waits for the whole pool, not
    // just this command, so it would not return while some other task is stuck.
    Answer call(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
        Answer answer;
        std::mutex mutex;
        dispatcher.dispatch_or_reject(
            CommandCall{name, args.dump(), false, Caller::MainPage, [&](velmora::Result<std::string> answered) {
                            auto [ok, json] = velmora::app::wire_answer(std::move(answered));
                            std::lock_guard lock(mutex);
                            answer = {ok, std::move(json)};
                        }});
        // The callback writes to locals of this function, so returning before the pool is idle
        // could let it write to a frame that is gone.
        pool->wait_idle();
        std::lock_guard lock(mutex);
        return answer;
    }

    // The error text of a failed call.
    std::string error_of(const Answer& answer) {
        // An unexpected success is recorded as a test failure with its JSON shown, and the empty
        // string lets the test go on to its own comparison.
        EXPECT_FALSE(answer.ok) << answer.json;
        return answer.ok ? "" : nlohmann::json::parse(answer.json).get<std::string>();
    }

    // Reads the first column of each row straight from the database, past the commands, so a test
    // sees what is really stored and not what a command rebuilds. The database lock ends with the
    // function, before the next command needs it.
    std::vector<std::string> column(const std::string& sql) {
        auto db = services->db.lock();
        return db->conn().query<std::string>(sql, [](const database::Row& row) { return row.text(0); }).value();
    }
};

} // namespace

TEST_F(ProviderCommands, SaveReadBackAndRemember) {
    // With nothing saved yet the answer is the JSON null, not an error.
    EXPECT_EQ(call("get_llm_provider").json, "null");

    // What is stored is the configuration as read, in its canonical form, whatever spacing and order it came in.
    const std::string ollama_text = R"({ "model":"llama3", "type":"Ollama",  "base_url":"http://localhost:11434" })";
    ASSERT_TRUE(call("set_llm_provider", {{"providerConfig", ollama_text}}).ok);
    // The comparison is on exact text: the spaces are gone, and type now comes first, then
    // base_url, then model, although the input began with model. An Ollama configuration has no
    // key, so the whole of it can be in the row.
    EXPECT_EQ(column("SELECT config FROM llm_settings"),
              std::vector<std::string>{R"({"type":"Ollama","base_url":"http://localhost:11434","model":"llama3"})"});
    // The unknown member "stray" is accepted on input and must be missing from everything read
    // back below.
    const std::string openai_text =
        R"({ "model" : "gpt-4o", "api_key" : "sk-live-123", "type" : "OpenAI", "stray" : 1 })";
    ASSERT_TRUE(call("set_llm_provider", {{"providerConfig", openai_text}}).ok);

    // One active row, two remembered ones; the key is in the secret store, never in the database.
    EXPECT_EQ(column("SELECT provider_type FROM llm_settings"), std::vector<std::string>{"openai"});
    EXPECT_EQ(column("SELECT provider_type FROM provider_configs"), (std::vector<std::string>{"ollama", "openai"}));
    for (auto& text : column("SELECT config FROM llm_settings UNION ALL SELECT config FROM provider_configs"))
        EXPECT_EQ(text.find("sk-live-123"), std::string::npos) << text;
    // Two configurations were saved but only the OpenAI one has a key, so there is one entry.
    EXPECT_EQ(secrets->entries().size(), 1u);

    // The rows were just shown to lack the key, so its presence here means that the read joined
    // the row with the entry in the secret store.
    EXPECT_EQ(call("get_llm_provider").json, R"({"type":"OpenAI","api_key":"sk-live-123","model":"gpt-4o"})");
    EXPECT_EQ(
        call("get_all_llm_providers").json,
        R"([{"type":"Ollama","base_url":"http://localhost:11434","model":"llama3"},{"type":"OpenAI","api_key":"sk-live-123","model":"gpt-4o"}])");
}

TEST_F(ProviderCommands, UnreadableConfigurations) {
    // The position is where the reader noticed the gap: in the two-character text {} that is the
    // closing brace, column 2. The two checks after it make sure that a refused configuration
    // leaves neither an active row nor a remembered one.
    EXPECT_EQ(error_of(call("set_llm_provider", {{"providerConfig", "{}"}})),
              "Invalid provider config: missing field `type` at line 1 column 2");
    EXPECT_TRUE(column("SELECT config FROM llm_settings").empty());
    EXPECT_TRUE(column("SELECT config FROM provider_configs").empty());
    EXPECT_TRUE(error_of(call("set_llm_provider")).starts_with("invalid args `providerConfig`"));

    {
        // These rows are inserted directly because the save command refuses such texts. The block
        // gives the database lock back before the commands below need it.
        auto db = services->db.lock();
        ASSERT_TRUE(
            db->conn().run("INSERT INTO provider_configs (provider_type, config) VALUES ('openai', 'not json'), "
                           "('cloud', '{\"type\":\"Cloud\",\"model\":\"velmora-auto\"}')"));
        ASSERT_TRUE(db->conn().run(
            "INSERT INTO llm_settings (id, provider_type, config) VALUES (1, 'x', '{\"type\":\"Nope\"}')"));
    }
    // The list skips the remembered row it can't read and still returns the good one. The active
    // configuration is treated more strictly: an unreadable one is an error, not null, as the next
    // check shows.
    EXPECT_EQ(call("get_all_llm_providers").json, R"([{"type":"Cloud","model":"velmora-auto"}])");
    EXPECT_TRUE(error_of(call("get_llm_provider")).starts_with("Invalid provider config: unknown variant `Nope`"));
}

TEST_F(ProviderCommands, KeyIsNeverStoredWithoutASecretStore) {
    secrets->set_available(false);
    auto answer =
        call("set_llm_provider", {{"providerConfig", R"({"type":"Anthropic","api_key":"ak-9","model":"c"})"}});
    EXPECT_FALSE(answer.ok);
    // The error text goes back to the page, so it must not repeat the key either.
    EXPECT_EQ(answer.json.find("ak-9"), std::string::npos);
    for (auto& text : column("SELECT config FROM llm_settings UNION ALL SELECT config FROM provider_configs"))
        EXPECT_EQ(text.find("ak-9"), std::string::npos);
}

// Every form the command accepts has its key moved out: none of the key's bytes reach the database file.
namespace {

// A keyring that never answers: its password prompt left open, or a Secret Service that never starts.
class SilentKeyring final : public secrets::SecretStore {
public:
    Result<void> store(const secrets::SecretId&, std::string_view, std::string_view) override { return hold<void>(); }
    Result<std::optional<std::string>> lookup(const secrets::SecretId&) override {
        return hold<std::optional<std::string>>();
    }
    Result<void> remove(const secrets::SecretId&) override { return hold<void>(); }
    void release() { m_gate.open(); }

private:
    template<class T>
    Result<T> hold() {
        // The caller blocks here until release() opens the gate, and then gets a failure. A call
        // that was given up on therefore can't turn into a late success.
        m_gate.wait();
        return fail("the keyring answered at last");
    }
    vt::Gate m_gate;
};

// Refuses every call made on the thread of the window's loop, where a waiting keyring freezes the window.
class OffTheLoop final : public secrets::SecretStore {
public:
    // Holds the wrapped store by reference, so that store must outlive this one. The caller
    // chooses which thread counts as the window's loop by passing its id.
    OffTheLoop(secrets::SecretStore& inner, std::thread::id loop) : m_inner(inner), m_loop(loop) {}
    Result<void> store(const secrets::SecretId& id, std::string_view label, std::string_view secret) override {
        TRY(off_the_loop());
        return m_inner.store(id, label, secret);
    }
    Result<std::optional<std::string>> lookup(const secrets::SecretId& id) override {
        TRY(off_the_loop());
        return m_inner.lookup(id);
    }
    Result<void> remove(const secrets::SecretId& id) override {
        TRY(off_the_loop());
        return m_inner.remove(id);
    }

private:
    // TRY hands this failure back before the inner store is reached. A call from the wrong thread
    // thus shows up as this message in the command's answer, where the test's comparison of the
    // error text would catch it.
    Result<void> off_the_loop() const {
        if (std::this_thread::get_id() == m_loop)
            return fail("the secret store was called on the window's thread");
        return {};
    }
    secrets::SecretStore& m_inner;
    std::thread::id m_loop;
};

} // namespace

// Saving a key against a keyring that never answers: the save fails within the bound with a message that
// names the keyring, stores nothing, and the window's thread answers other commands meanwhile.
TEST(KeyringSave, AKeyringThatNeverAnswersFailsTheSaveWithinItsBound) {
    using namespace std::chrono_literals;
    auto keyring = std::make_shared<SilentKeyring>();
    secrets::BoundedSecretStore bounded(keyring, 500ms);
    // A call passes through the thread check, then the 500 ms bound, then the silent keyring. The
    // test's own thread plays the window's loop, so a command that used the store directly while
    // being dispatched would be refused.
    OffTheLoop guarded(bounded, std::this_thread::get_id());
    vt::TestServices services{{.secrets = &guarded}};
    auto registry = std::make_shared<CommandRegistry>();
    providers::register_provider_commands(*registry);
    manuscript::register_manuscript_commands(*registry);
    auto pool = std::make_shared<TaskPool>(2);
    Dispatcher dispatcher{services.get(), registry, pool};
    auto dispatch = [&](const std::string& name, const nlohmann::json& args) {
        // The callback shares ownership of the promise because this lambda returns before the
        // command has answered. The fixture's call() can keep its state on the stack only because
        // it waits.
        auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
        auto future = promise->get_future();
        dispatcher.dispatch_or_reject(
            CommandCall{name, args.dump(), false, Caller::MainPage, [promise](velmora::Result<std::string> answered) {
                            auto [ok, json] = velmora::app::wire_answer(std::move(answered));
                            promise->set_value(std::pair{ok, std::move(json)});
                        }});
        return future;
    };

    auto started = std::chrono::steady_clock::now();
    auto saved =
        dispatch("set_llm_provider", {{"providerConfig", R"({"type":"OpenAI","api_key":"sk-held","model":"gpt"})"}});
    // Answered at once, on this thread, while the keyring holds the save.
    auto books = dispatch("get_books", nlohmann::json::object());
    // A wait of zero succeeds only if the answer was already set when dispatch returned, so a
    // reply that still had to come from the pool could fail here.
    ASSERT_EQ(books.wait_for(0s), std::future_status::ready);
    EXPECT_TRUE(books.get().first);

    auto answer = saved.get();
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(answer.first);
    EXPECT_EQ(answer.second,
              nlohmann::json("The API key could not be stored in the desktop keyring: the desktop secret "
                             "store did not answer within 0.5 seconds")
                  .dump());
    // The lower limit shows that the save really waited for the keyring and did not fail for
    // another reason at once. The upper one is loose, so a slow machine doesn't fail the test.
    EXPECT_GE(took, 500ms);
    EXPECT_LT(took, 10s);
    EXPECT_EQ(dispatch("get_all_llm_providers", nlohmann::json::object()).get().second, "[]") << "nothing was stored";
    // Opening the gate lets a call still held in the keyring return, so that no thread stays
    // blocked when the test's objects are destroyed.
    keyring->release();
    pool->wait_idle();
}

TEST_F(ProviderCommands, NoAcceptedFormStoresItsKey) {
    auto path = (services.dir() / "velmora.db").string();

    // Every form has a key of its own, so that a key found in the database bytes points to the
    // form that leaked it.
    struct Form {
        const char* name;
        std::string text;
        std::string key;
        std::string canonical; // as get_llm_provider answers it afterwards
    };
    // In the array form the type comes first and the other values follow in canonical order: for
    // Anthropic key then model, for OpenAICompatible key, base address, model. In the Gemini form
    // 1e400 is beyond the range of a double (about 1.8e308), which makes some JSON readers reject
    // the whole text. Here it belongs to an unknown member and is dropped, but the key still has
    // to be found and moved out.
    const Form forms[] = {
        {"object", R"({"type":"OpenAI","api_key":"sk-object-1","model":"gpt-4o"})", "sk-object-1",
         R"({"type":"OpenAI","api_key":"sk-object-1","model":"gpt-4o"})"},
        {"array", R"(["Anthropic","sk-array-2","claude"])", "sk-array-2",
         R"({"type":"Anthropic","api_key":"sk-array-2","model":"claude"})"},
        {"array with a base address", R"(["OpenAICompatible","sk-array-3","http://local:8080/v1","m"])", "sk-array-3",
         R"({"type":"OpenAICompatible","api_key":"sk-array-3","base_url":"http://local:8080/v1","model":"m"})"},
        {"object with a number another reader refuses",
         R"({"type":"GoogleGemini","api_key":"gk-huge-4","model":"g","n":1e400})", "gk-huge-4",
         R"({"type":"GoogleGemini","api_key":"gk-huge-4","model":"g"})"},
        {"object with escapes and other members",
         R"({"extra":{"a":[1,2]},"type":"OpenRouter","api_key":"or-esc-5","model":"x/y"})", "or-esc-5",
         R"({"type":"OpenRouter","api_key":"or-esc-5","model":"x/y"})"},
    };
    for (const auto& form : forms) {
        auto saved = call("set_llm_provider", {{"providerConfig", form.text}});
        ASSERT_TRUE(saved.ok) << form.name << ": " << saved.json;
        EXPECT_EQ(call("get_llm_provider").json, form.canonical) << form.name;
    }
    // The five forms have five different types, and saving one leaves the entries of the others in
    // place, so the store ends up with one entry for each form.
    EXPECT_EQ(secrets->entries().size(), std::size(forms));

    std::string bytes;
    // The files are searched as raw bytes because a query shows only live rows. SQLite can keep
    // overwritten text in free pages, and recent writes may still be in the write-ahead log and
    // not in the main file.
    for (const char* suffix : {"", "-wal", "-journal"}) {
        bytes.append(velmora::read_whole_file(path + suffix).value_or("")); // a missing -wal or -journal adds nothing
    }
    // Without this check a wrong path would read nothing, and the searches below would pass on an
    // empty string.
    EXPECT_FALSE(bytes.empty());
    for (const auto& form : forms)
        EXPECT_EQ(bytes.find(form.key), std::string::npos) << form.name;
}

TEST_F(ProviderCommands, ValidateAgainstEachService) {
    // The Cloud configuration carries no key and relies on the login token, so the fake and the
    // auth manager must be given the same one.
    cloud.accept_token("jwt");
    services->auth->set_jwt("jwt");
    gemini.reply_with("gemini-2.0-flash", {"Hello"});
    // The OpenAICompatible entry has an empty key and a base address that ends in a slash. Both
    // must be accepted and still reach the fake, as a local server may need no key.
    const std::pair<std::string, std::string> configs[] = {
        {R"({"type":"Ollama","base_url":")" + ollama.base() + R"(","model":"llama3"})", "/api/generate"},
        {R"({"type":"OpenAI","api_key":"sk","model":"gpt"})", "/v1/chat/completions"},
        {R"({"type":"OpenRouter","api_key":"or","model":"x/y"})", "/v1/chat/completions"},
        {R"({"type":"OpenAICompatible","api_key":"","base_url":")" + openai.api_base() + R"(/","model":"local"})",
         "/v1/chat/completions"},
        {R"({"type":"Anthropic","api_key":"ak","model":"claude"})", "/v1/messages"},
        {R"({"type":"GoogleGemini","api_key":"gk","model":"gemini-2.0-flash"})",
         "/v1beta/models/gemini-2.0-flash:generateContent"},
        {R"({"type":"Cloud","model":"velmora-auto"})", "/ai/chat"},
    };
    for (auto& [config, path] : configs) {
        auto answer = call("validate_llm_connection", {{"providerConfig", config}});
        EXPECT_TRUE(answer.ok) << config << ": " << answer.json;
        EXPECT_EQ(answer.json, "\"Hello\"") << config;
    }
    // The test generation asks for 10 tokens at temperature 0.1.
    auto body = nlohmann::json::parse(ollama.requests_to("/api/generate").back().body);
    EXPECT_EQ(body["prompt"], "Test");
    EXPECT_EQ(body["options"].dump(), R"({"num_predict":10,"temperature":0.1,"top_p":0.9})");
    // The OpenRouter configuration went to its own fake, exactly once, although it speaks the same
    // protocol as OpenAI.
    EXPECT_EQ(openrouter.requests().size(), 1u);
    EXPECT_TRUE(column("SELECT config FROM provider_configs").empty()); // nothing is stored

    services->auth->logout();
    EXPECT_EQ(error_of(call("validate_llm_connection", {{"providerConfig", R"({"type":"Cloud","model":"m"})"}})),
              "Connection failed: No Cloud JWT found. Please login.");
    std::string dead;
    {
        // Starting a service and letting it go out of scope yields a well-formed address with
        // nothing behind it any more, so the request fails at the connection and not with an HTTP
        // status.
        vt::FakeService gone;
        dead = gone.base();
    }
    EXPECT_TRUE(error_of(call("validate_llm_connection",
                              {{"providerConfig", R"({"type":"Ollama","base_url":")" + dead + R"(","model":"m"})"}}))
                    .starts_with("Connection failed: "));
    EXPECT_TRUE(
        error_of(call("validate_llm_connection", {{"providerConfig", "[]"}})).starts_with("Invalid provider config: "));
}

TEST_F(ProviderCommands, LocalServerStatus) {
    EXPECT_EQ(call("check_ollama_status").json, R"({"is_running":true,"version":"0.5.7"})");
    // A good reply without a version still counts as a running server, with version null. The 503
    // below counts as not running, although something did answer.
    ollama.script("GET", "/api/version", {Reply::json(R"({"build":"x"})")});
    EXPECT_EQ(call("check_ollama_status").json, R"({"is_running":true,"version":null})");
    ollama.script("GET", "/api/version", {Reply::text("down", 503)});
    EXPECT_EQ(call("check_ollama_status").json, R"({"is_running":false,"version":null})");
}

TEST_F(ProviderCommands, RecommendedModels) {
    const std::string builtin =
        R"([{"name":"gemma3:4b","description":"Latest Google model. High instruction following capability.","min_ram_gb":4,"size_gb":2.6},)"
        R"({"name":"llama3.2:3b","description":"Extremely efficient and fast. Best for laptops.","min_ram_gb":4,"size_gb":2.0},)"
        R"({"name":"phi3.5","description":"Microsoft's high-reasoning small model.","min_ram_gb":4,"size_gb":2.3},)"
        R"({"name":"mistral","description":"Solid all-rounder (7B).","min_ram_gb":8,"size_gb":4.1}])";
    EXPECT_EQ(call("get_recommended_models").json, builtin); // the list's address answers 404
    // An empty list is valid and is passed on as it is, not replaced by the built-in one. Unknown
    // members are dropped. One entry without size_gb, or an object where the array should be,
    // makes the command fall back to the whole built-in list.
    const std::pair<std::string, std::string> lists[] = {
        {R"([{"name":"qwen","description":"d","min_ram_gb":16,"size_gb":9.5,"extra":true}])",
         R"([{"name":"qwen","description":"d","min_ram_gb":16,"size_gb":9.5}])"},
        {"[]", "[]"},
        {R"([{"name":"qwen","description":"d","min_ram_gb":16}])", builtin},
        {R"({"models":[]})", builtin},
    };
    for (auto& [served, expected] : lists) {
        models_list.script("GET", "/recommended_models.json", {Reply::json(served)});
        EXPECT_EQ(call("get_recommended_models").json, expected) << served;
    }
}

TEST_F(ProviderCommands, PullSendsProgressEvents) {
    // The pieces are cut in the middle of lines: the "downloading" object starts in the first
    // piece and ends in the second, so the reader has to join pieces before it parses. The stream
    // also has a blank line, which must yield no event, and a last line without a newline.
    Reply progress =
        Reply::stream({"{\"status\":\"pulling manifest\"}\n{\"status\":\"downloading\",\"digest\":\"sha256:ab\",",
                       "\"total\":100,\"completed\":40}\n\n{\"error\":\"x\",\"oops\":1", "}\n{\"status\":\"success\"}"},
                      "application/x-ndjson");
    ollama.script("POST", "/api/pull", {progress});
    auto answer = call("pull_ollama_model", {{"model", "llama3.2:3b"}});
    // The error line in the middle makes the download fail after the events of the lines before it.
    EXPECT_EQ(error_of(answer), "x");
    EXPECT_EQ(ollama.requests_to("/api/pull").back().body, R"({"name":"llama3.2:3b","stream":true})");
    auto events = sink->events();
    // Only the two lines before the error produce events. Neither the error line nor the "success"
    // line after it is sent on.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], (std::pair<std::string, std::string>{
                             "ollama-pull-progress",
                             R"({"status":"pulling manifest","digest":null,"total":null,"completed":null})"}));
    EXPECT_EQ(events[1].second, R"({"status":"downloading","digest":"sha256:ab","total":100,"completed":40})");

    ollama.script("POST", "/api/pull", {Reply::stream({"{\"status\":\"success\"}\n"}, "application/x-ndjson")});
    EXPECT_TRUE(call("pull_ollama_model", {{"model", "m"}}).ok);
    // For a failed HTTP status the message is built from the status line, and the "no such model"
    // text in the body is not used.
    ollama.script("POST", "/api/pull", {Reply::json(R"({"error":"no such model"})", 404)});
    EXPECT_EQ(error_of(call("pull_ollama_model", {{"model", "m"}})), "Ollama API error: 404 Not Found");
    Reply dropped = Reply::stream({"{\"status\":\"downloading\"}\n"}, "application/x-ndjson");
    // The connection breaks after a well-formed progress line. No error line arrives, but a stream
    // cut short must still count as a failed download.
    dropped.drop_after_pieces = true;
    ollama.script("POST", "/api/pull", {dropped});
    EXPECT_FALSE(call("pull_ollama_model", {{"model", "m"}}).ok);

    // The address is changed after the dispatcher was built, so this also relies on the command
    // reading the endpoint anew for each call.
    services.endpoints().local_ollama = "http://127.0.0.1:1";
    EXPECT_TRUE(error_of(call("pull_ollama_model", {{"model", "m"}})).starts_with("Failed to connect to Ollama: "));
}

TEST_F(ProviderCommands, InstallAndSystemSpecs) {
    // This is the answer on systems other than the two it names, so the expectation holds for a
    // Linux build.
    EXPECT_EQ(error_of(call("install_ollama")), "Automatic installation is only supported on Windows and macOS.");
    auto specs = call("get_system_specs");
    ASSERT_TRUE(specs.ok);
    // ordered_json keeps the members as they were sent. Plain nlohmann::json sorts them by name,
    // which would put cpu_cores first and hide the real order.
    auto parsed = nlohmann::ordered_json::parse(specs.json);
    std::vector<std::string> keys;
    for (auto& [key, value] : parsed.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"total_memory", "used_memory", "cpu_cores", "os_name", "gpu_info"}));
    EXPECT_GT(parsed["total_memory"].get<std::uint64_t>(), 0u);
    EXPECT_GT(parsed["cpu_cores"].get<std::uint64_t>(), 0u);
}

namespace {

// A desktop secret store that keeps its caller waiting, as one does while its keyring asks the user to
// unlock it. Each call does its work on an in-memory store, then waits while the gate is shut.
class WaitingSecretStore final : public secrets::SecretStore {
public:
    Result<void> store(const secrets::SecretId& id, std::string_view label, std::string_view secret) override {
        // The lambda is called on the spot so that its lock ends before wait_at_gate takes the
        // same mutex; holding it across that call would deadlock. The work comes first, so while a
        // save waits at the gate its key is already in the inner store.
        auto done = [&] {
            std::lock_guard lock(m_mutex);
            return m_inner.store(id, label, secret);
        }();
        wait_at_gate();
        return done;
    }
    Result<std::optional<std::string>> lookup(const secrets::SecretId& id) override {
        auto found = [&] {
            std::lock_guard lock(m_mutex);
            return m_inner.lookup(id);
        }();
        wait_at_gate();
        return found;
    }
    Result<void> remove(const secrets::SecretId& id) override {
        auto done = [&] {
            std::lock_guard lock(m_mutex);
            return m_inner.remove(id);
        }();
        wait_at_gate();
        return done;
    }

    // The count starts again from zero, so callers_waiting sees only calls that arrive after this
    // shut and not those left over from an earlier round.
    void shut() {
        std::lock_guard lock(m_mutex);
        m_shut = true;
        m_waiting = 0;
    }
    void open() {
        std::lock_guard lock(m_mutex);
        m_shut = false;
        m_changed.notify_all();
    }
    // True once `callers` calls wait at the shut gate; false if they did not come within the time.
    bool callers_waiting(int callers = 1, std::chrono::milliseconds within = std::chrono::minutes(1)) {
        // The condition is checked under the same mutex that guards the count, so a caller that
        // reached the gate before this wait began is not missed.
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, within, [&] { return m_waiting >= callers; });
    }

private:
    void wait_at_gate() {
        std::unique_lock lock(m_mutex);
        if (!m_shut)
            return;
        // One condition variable serves both the test waiting for callers and the callers waiting
        // for the gate. That is why notify_all is used: notify_one could wake a held caller and
        // leave the test asleep.
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return !m_shut; });
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_shut = false;
    int m_waiting = 0;
    vt::MemorySecretStore m_inner;
};

struct WaitingKeyring : ::testing::Test {
    WaitingSecretStore keyring;
    vt::TestServices services{{.secrets = &keyring}};
    std::shared_ptr<CommandRegistry> registry = std::make_shared<CommandRegistry>();
    // Two workers are needed: with one command held at the keyring, a pool of one could leave the
    // second command queued, and the tests would then say nothing about the database or the order
    // of reads and saves.
    std::shared_ptr<TaskPool> pool = std::make_shared<TaskPool>(2);
    Dispatcher dispatcher{services.get(), registry, pool};

    void SetUp() override {
        providers::register_provider_commands(*registry);
        manuscript::register_book_commands(*registry);
    }

    // Waits for this command's own answer and not for the pool to be idle, because another command
    // may be held at the gate meanwhile. With the gate shut, a command that uses the keyring
    // blocks its caller here, so such calls go through call_on_thread.
    Answer call(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
        std::promise<Answer> answered;
        dispatcher.dispatch_or_reject(
            CommandCall{name, args.dump(), false, Caller::MainPage, [&](velmora::Result<std::string> answer) {
                            auto [ok, json] = velmora::app::wire_answer(std::move(answer));
                            answered.set_value({ok, std::move(json)});
                        }});
        return answered.get_future().get();
    }
    std::future<Answer> call_on_thread(std::string name, nlohmann::json args = nlohmann::json::object()) {
        // launch::async forces a thread of its own. A deferred call would not start until get(),
        // and the test would wait in vain for it to reach the gate. The name and arguments are
        // moved into the lambda because it outlives this function's parameters.
        return std::async(std::launch::async,
                          [this, name = std::move(name), args = std::move(args)] { return call(name, args); });
    }
};

// Both have the same type but differ in key and address, so an answer that mixes the two saves
// matches neither text. They are written in canonical form and can be compared directly with what
// a read returns.
const std::string compatible_a =
    R"({"type":"OpenAICompatible","api_key":"key-a","base_url":"http://a.test/v1","model":"m"})";
const std::string compatible_b =
    R"({"type":"OpenAICompatible","api_key":"key-b","base_url":"http://b.test/v1","model":"m"})";

} // namespace

// While the keyring keeps a save or a read of the provider settings waiting, every other command that
// uses the database still goes through, and the waiting command then finishes as it would have.
TEST_F(WaitingKeyring, OtherDatabaseCommandsGoOn) {
    ASSERT_TRUE(call("set_llm_provider", {{"providerConfig", compatible_a}}).ok);
    // The order of the entries matters: the held save replaces the first configuration with the
    // second, and the held read then expects that second one.
    const struct {
        const char* name;
        std::string args;
        std::string answer;
    } held[] = {
        {"set_llm_provider", compatible_b, "null"},
        {"get_llm_provider", "", compatible_b},
    };
    for (const auto& command : held) {
        keyring.shut();
        auto args = command.args.empty() ? nlohmann::json::object() : nlohmann::json{{"providerConfig", command.args}};
        auto waiting = call_on_thread(command.name, args);
        ASSERT_TRUE(keyring.callers_waiting()) << command.name;

        auto other = call_on_thread("create_book", {{"title", std::string("During ") + command.name}});
        bool went_on = other.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
        // The gate is opened before anything is checked or collected. If the other command was in
        // fact blocked, its get() below would otherwise never return, and the test would hang
        // instead of failing.
        keyring.open();
        EXPECT_TRUE(went_on) << command.name << " held the database while the keyring waited";
        EXPECT_TRUE(other.get().ok);
        auto answer = waiting.get();
        EXPECT_TRUE(answer.ok) << answer.json;
        EXPECT_EQ(answer.json, command.answer) << command.name;
    }
    // Each round created one book, so two rounds leave two.
    EXPECT_EQ(nlohmann::json::parse(call("get_books").json).size(), std::size(held));
}

// A read that starts while a save waits in the keyring (its key already stored, its rows not yet written)
// waits for the save: it never pairs the new key with the old address.
TEST_F(WaitingKeyring, AReadNeverPairsTheNewKeyWithTheOldAddress) {
    ASSERT_TRUE(call("set_llm_provider", {{"providerConfig", compatible_a}}).ok);
    keyring.shut();
    auto save = call_on_thread("set_llm_provider", {{"providerConfig", compatible_b}});
    // Makes sure the save has stored its key and stopped at the gate before the read starts.
    // Without this the read might run first and correctly return the old configuration.
    ASSERT_TRUE(keyring.callers_waiting());
    auto read = call_on_thread("get_llm_provider");
    // The read must wait its turn before it reaches the keyring; the half second only gives a read
    // that does not wait the time to show it.
    EXPECT_FALSE(keyring.callers_waiting(2, std::chrono::milliseconds(500)));
    keyring.open();
    EXPECT_TRUE(save.get().ok);
    EXPECT_EQ(read.get().json, compatible_b);
}
