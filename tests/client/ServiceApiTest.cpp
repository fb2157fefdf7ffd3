// The client's handles on the service's objects, against the real service
// on a private bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <pthread.h>
#include <sched.h>
#include <thread>

#include "api/BusApi.h"
#include "client/ServiceApi.h"
#include "tests/service/BusFixture.h"

using namespace plx;
using test::ScopedEnv;
using test::ServiceOnBus;

namespace {

// Builds a terminal record with a fixed center ID, password and protocol version; the url defaults
// to empty, and the empty id passed in the first test is what the service refuses.
TerminalRec terminal(const std::string& id, const std::string& url = "") {
    TerminalRec rec;
    rec.TerminalID = id;
    rec.CenterID = "9001";
    rec.CenterURL = url;
    rec.Password = "pw";
    rec.ProtocolVersion = "1.0";
    return rec;
}

// Builds a data-kind record in which only type, name and number vary; ProtocolFilename is "PF"
// plus the type, so kind("K001", …) gives "PFK001", and RecordLength -1 is passed through
// unchanged.
FileRec kind(const std::string& fileType, const std::string& dataName, std::int32_t serviceNo) {
    FileRec rec;
    rec.FileType = fileType;
    rec.DataName = dataName;
    rec.ServiceNo = serviceNo;
    rec.ProtocolFilename = "PF" + fileType;
    rec.AccessKey = "AK0001";
    rec.RecordLength = -1;
    return rec;
}

// Checks all three parts of a status; the message is streamed onto the code and detail checks so
// that a mismatch shows what the service said.
void expectStatus(const CallStatus& status, std::int32_t code, std::int32_t detail, const std::string& message) {
    EXPECT_EQ(status.code, code) << status.message;
    EXPECT_EQ(status.detail, detail) << status.message;
    EXPECT_EQ(status.message, message);
}

// Expects code 1, detail 99 and a message that begins with the connection-failure text;
// rfind(text, 0) can only match at position 0, so comparing its result with 0 is a prefix test.
void expectUnreachable(const CallStatus& status) {
    EXPECT_EQ(status.code, 1);
    EXPECT_EQ(status.detail, 99);
    EXPECT_EQ(status.message.rfind("サービスに接続できません", 0), 0u) << status.message;
}

// This thread, and the threads and processes it starts from now, run on one
// CPU; starved() work gets it only when nothing else wants it, so the bus
// and the service answer a call before its sender's thread goes on.
class OneCpu {
public:
    // Saves the current mask first, then pins the thread to the CPU it is on; threads and
    // processes created afterwards inherit the one-CPU mask.
    OneCpu() {
        sched_getaffinity(0, sizeof(saved_), &saved_);
        const int here = sched_getcpu();
        if (here < 0) return; // then the order is left to chance
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(here, &one);
        sched_setaffinity(0, sizeof(one), &one);
    }
    // Restores the mask for this thread only; threads already started under the one-CPU mask keep
    // it.
    ~OneCpu() { sched_setaffinity(0, sizeof(saved_), &saved_); }
    OneCpu(const OneCpu&) = delete;
    OneCpu& operator=(const OneCpu&) = delete;

    // The spinning thread keeps the CPU busy at normal priority, so work, at SCHED_IDLE, runs only
    // in the gaps; done is set only after work's thread has joined, so the spinner runs for the
    // whole of work, and it is atomic because one thread writes it while another reads it.
    template <typename Work>
    void starved(Work work) {
        std::atomic<bool> done{false};
        std::thread busy([&done] {
            while (!done) {
            }
        });
        std::thread idle([&work] {
            sched_param lowest{};
            // SCHED_IDLE accepts only priority 0, which the value-initialised sched_param
            // supplies.
            pthread_setschedparam(pthread_self(), SCHED_IDLE, &lowest);
            work();
        });
        idle.join();
        done = true;
        busy.join();
    }

private:
    // The mask in force before the constructor; it is filled by sched_getaffinity and put back by
    // the destructor.
    cpu_set_t saved_{};
};

} // namespace

TEST(ServiceApi, AFailedCallAnswersWithItsOwnTriple) {
    ServiceOnBus service;
    ServiceBus first;
    ServiceBus second;
    ASSERT_TRUE(first.status().ok()) << first.status().message;

    // Both bad calls are sent before either is waited on: the empty terminal ID is refused with
    // detail 1, and "ABCDE" as a file type with the four-character message.
    TerminalRec rec = terminal("");
    auto refused = first.client().PLSetTermInfo(rec);
    auto other = second.client().PLDeleteFileInfo("ABCDE");
    // The shared Client's properties now hold whichever came last; each
    // call still knows its own.
    expectStatus(refused.wait().status, 4, 1, "端末IDが未入力です");
    expectStatus(other.wait().status, 4, 1, "ファイル種別が4桁を超えました");
    // Index 5 is refused with code 2, detail 0, and the index echoed in the message.
    expectStatus(first.client().PLGetFileInfoAt(5).wait().status, 2, 0, "不正なインデックスです：index=5");

    // A transport object is created on the service; PLSendData with an empty file name is refused
    // with detail 3 rather than 1.
    auto transport = first.createTransport().wait();
    ASSERT_TRUE(transport.status.ok());
    expectStatus(transport.value->PLSendData("K001", "/tmp", "").wait().status, 4, 3, "ファイル名が未入力です");
    // A success answers with a clear triple and the results.
    auto stored = first.client().PLSetTermInfo(terminal("1001")).wait();
    // Comparing with a default CallStatus checks that code, detail and message are all cleared at
    // once.
    EXPECT_EQ(stored.status, CallStatus{});
    auto read = first.client().PLGetTermInfo().wait();
    EXPECT_TRUE(read.status.ok());
    EXPECT_EQ(read.value.TerminalID, "1001");
}

TEST(ServiceApi, TwoCallersListTheirOwnDataKinds) {
    ServiceOnBus service;
    ServiceBus a;
    ServiceBus b;
    for (const FileRec& rec : {kind("K001", "一", 1), kind("K002", "二", 2), kind("K003", "三", 3)})
        ASSERT_TRUE(a.client().PLSetFileInfo(rec).wait().status.ok());

    FileInfoQuery k002;
    k002.FileType = "K002";
    auto mine = a.client().PLGetFileInfo(k002).wait();
    // b's empty query runs after a's search for K002 and matches all three kinds; each count comes
    // back as that call's own value.
    auto all = b.client().PLGetFileInfo({}).wait();
    ASSERT_TRUE(mine.status.ok());
    EXPECT_EQ(mine.value, 1);
    EXPECT_EQ(all.value, 3);
    // b's search in between does not replace a's list.
    auto first = a.client().PLGetFileInfoAt(0).wait();
    ASSERT_TRUE(first.status.ok()) << first.status.message;
    EXPECT_EQ(first.value.FileType, "K002");
    EXPECT_EQ(first.value.DataName, "二");
    EXPECT_EQ(first.value.ServiceNo, 2);
    // a's list holds only K002, so index 1 is out of range, while b's list of three still reaches
    // index 2, which is K003.
    expectStatus(a.client().PLGetFileInfoAt(1).wait().status, 2, 0, "不正なインデックスです：index=1");
    EXPECT_EQ(b.client().PLGetFileInfoAt(2).wait().value.FileType, "K003");
}

TEST(ServiceApi, AnUnreachableServiceIsAFailure) {
    {
        test::PrivateBus empty; // a bus nobody serves on
        // PLX_BUS points at the empty bus for this block only, so the ServiceBus built next
        // connects there.
        ScopedEnv bus("PLX_BUS", empty.address());
        ServiceBus link;
        CallStatus read = link.client().PLGetTermInfo().wait().status;
        expectUnreachable(read);
        // The bus's own words follow its error's name.
        EXPECT_EQ(read.message.find("サービスに接続できません（" + read.busError + "：The name "), 0u) << read.message;
        auto transport = link.createTransport().wait();
        expectUnreachable(transport.status);
        EXPECT_EQ(transport.value, nullptr);
    }
    {
        // The socket path does not exist, so the connection itself fails and link.status() already
        // reports unreachable; later calls report the same.
        ScopedEnv bus("PLX_BUS", "unix:path=/nonexistent/plx-bus");
        ServiceBus link;
        expectUnreachable(link.status());
        expectUnreachable(link.client().PLGetFileInfo({}).wait().status);
    }
    {
        // The service ends while a caller still holds its objects.
        auto service = std::make_unique<ServiceOnBus>();
        ServiceBus link;
        auto transport = link.createTransport().wait().value;
        ASSERT_NE(transport, nullptr);
        // Once the service stops after the transport exists, the next call on the transport fails
        // as unreachable rather than with a service error code.
        service->stop();
        expectUnreachable(transport->PLSendData("K001", "/tmp", "x.dat").wait().status);
    }
}

TEST(ServiceApi, AHandleReleasesItsObject) {
    // Created before the service and the link, so the threads they start inherit the single CPU.
    OneCpu cpu;
    ServiceOnBus service;
    ServiceBus link;
    std::vector<std::string> paths;
    // A creation may be answered before the sending thread goes on.
    cpu.starved([&] {
        for (int i = 0; i < 10; ++i) {
            // Each handle ends at the close of its iteration; the test then expects the service to
            // have dropped all ten objects.
            auto transport = link.createTransport().wait().value;
            ASSERT_NE(transport, nullptr);
            paths.push_back(transport->path());
            EXPECT_TRUE(transport->Init(link.client().path()).wait().status.ok());
        }
    });
    ASSERT_EQ(paths.size(), 10u);
    // Another caller can see whether the objects are still there.
    auto c = service.connect();
    // A path counts as gone when reading LastErrorCd on it throws an sdbus error; a successful
    // read means the object is still there.
    auto gone = [&c](const std::string& path) {
        try {
            TransportProxy probe(*c, path);
            (void)probe.LastErrorCd();
            return false;
        } catch (const sdbus::Error&) {
            return true;
        }
    };
    // waitFor polls until every path is gone, so the release need not have happened by the time
    // the loop finished.
    EXPECT_TRUE(test::waitFor([&] { return std::all_of(paths.begin(), paths.end(), gone); }));
}

TEST(ServiceApi, EventsReachTheListenerAndItCounts) {
    // The center is slowed on file transfers by one second, so the 100000-byte send lasts long
    // enough for status notices to arrive under the service's notice interval.
    test::CenterSimulator center({"--fault", "slow@file", "--slow-seconds", "1"});
    ServiceOnBus service("[notice]\ninterval=50\n");
    struct Recorder final : ClientEvents {
        std::atomic<int> sends{0};
        // Id of the thread that delivered the latest send status; it is compared with the test
        // thread afterwards.
        std::atomic<std::thread::id> thread{};
        // Set after the link is built, so that the first PLSendStatus can make a call on that same
        // link.
        ServiceBus* link = nullptr;
        // Status of the call made inside the first send callback; it is expected to be
        // unreachable, code 1 and detail 99.
        CallStatus waitedInside;
        void PLSendStatus(std::int32_t, std::int32_t, std::int32_t) override {
            // The listener runs on the thread that delivers answers: waiting
            // there fails at once instead of hanging.
            if (sends++ == 0) waitedInside = link->client().GetAliveCount().wait().status;
            thread = std::this_thread::get_id();
        }
        void PLRecvStatus(std::int32_t, std::int32_t, std::int32_t) override {}
        void PLRecvRequest(std::int32_t, const std::string&) override {}
    } recorder;
    {
        ServiceBus link(&recorder);
        recorder.link = &link;
        ASSERT_TRUE(link.status().ok());
        // While this link with its listener exists, the service counts exactly one alive client.
        EXPECT_EQ(link.client().GetAliveCount().wait().value, 1);
        std::string url = "http://127.0.0.1:" + std::to_string(center.port()) + "/";
        ASSERT_TRUE(link.client().PLSetTermInfo(terminal("1001", url)).wait().status.ok());
        FileRec rec = kind("K001", "送信", 7);
        rec.ProtocolFilename = "PF01";
        ASSERT_TRUE(link.client().PLSetFileInfo(rec).wait().status.ok());
        // The data file is written in the service's home folder, which is the folder later passed
        // to PLSendData.
        test::writeFile(service.home() / "data.dat", std::string(100000, 'x'));
        auto transport = link.createTransport().wait().value;
        auto sent = transport->PLSendData("K001", service.home().string(), "data.dat").wait();
        EXPECT_TRUE(sent.status.ok()) << sent.status.message;
        EXPECT_GT(recorder.sends.load(), 0);
        EXPECT_NE(recorder.thread.load(), std::this_thread::get_id());
        EXPECT_EQ(recorder.waitedInside.code, 1);
        EXPECT_EQ(recorder.waitedInside.detail, 99);
    }
    // observer is created without a listener, so it adds nothing to the count it reads.
    ServiceBus observer;
    EXPECT_EQ(observer.client().GetAliveCount().wait().value, 0); // the listener let go
}

TEST(ServiceApi, ALostBusNeitherHangsCallsNorTheHandlesEnd) {
    auto bus = std::make_unique<test::PrivateBus>();
    ScopedEnv address("PLX_BUS", bus->address());
    // A stand-in that takes the service's name and never answers.
    auto mute = sdbus::createSessionBusConnectionWithAddress(bus->address());
    mute->requestName(kBusName);
    auto object = sdbus::createObject(*mute, kClientPath);
    // Each held Result is a call the silent object has received but never replies to.
    std::vector<sdbus::Result<std::int32_t>> unanswered;
    std::atomic<bool> asked{false};
    object->registerMethod("GetAliveCount")
        .onInterface(kClientInterface)
        .implementedAs([&](sdbus::Result<std::int32_t>&& r) {
            unanswered.push_back(std::move(r));
            asked = true;
        });
    object->finishRegistration();
    // The silent object's event loop runs on its own thread; it throws once its bus ends, and that
    // ends the thread.
    std::thread muteLoop([&] {
        try {
            mute->enterEventLoop();
        } catch (const sdbus::Error&) {
            // Its bus goes too.
        }
    });

    auto link = std::make_unique<ServiceBus>();
    ASSERT_TRUE(link->status().ok());
    auto waiting = link->client().GetAliveCount();
    EXPECT_TRUE(test::waitFor([&] { return asked.load(); }));
    // The call is confirmed to be still pending before the bus is removed.
    ASSERT_FALSE(waiting.ready());
    bus.reset(); // the bus daemon ends
    // Losing the bus completes the pending call as unreachable instead of leaving wait blocked,
    // and later calls fail the same way.
    expectUnreachable(waiting.wait().status);
    expectUnreachable(link->client().PLGetTermInfo().wait().status);
    link.reset(); // returns
    // Joined only after the bus is gone, because that is what makes enterEventLoop leave.
    muteLoop.join();
}
