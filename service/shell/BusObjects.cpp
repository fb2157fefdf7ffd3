/*
 * Puts the Factory, Service, Client, Transport and Retrieve objects on the bus and turns each
 * method into a call on the matching Client, Transport or Retrieve. A method that does work is
 * checked on the bus thread through BusServer::serve, while its message is still the one being
 * processed, and only then queued on a worker pool. The worker answers later through a Reply,
 * either with the results or with an error reply carrying code and detail. Property reads go
 * through admitDispatching, and the Client's events leave as signals addressed to each advised
 * caller in turn.
 */
#include "service/shell/BusObjects.h"

#include "service/shell/BusServer.h"

namespace plx {

namespace {

// A failed method answers with the error name, LastErrorMsg as the error's
// message and then LastErrorCd and LastErrorCdDetail: the caller gets the
// triple of its own call, whatever other callers did to the object since.
// carried: results the failure still hands out, after the triple.
template <typename... C>
void replyFailure(const sdbus::MethodCall& call, std::int32_t code, std::int32_t detail, const std::string& message,
                  const C&... carried) {
    // The error reply is built from the call kept in this Reply, so a worker thread can answer
    // after the bus handler has returned.
    auto reply = call.createErrorReply(sdbus::Error(kErrorName, message));
    // Code comes before detail in the body, so a caller reads them in that order after the error
    // message.
    reply << code << detail;
    ((reply << carried), ...);
    reply.send();
}

// The answer to one PL method: its results, or the failure's triple.
template <typename... R>
class Reply {
public:
    // Both the Result and a copy of the call are kept, since a success answers through the first
    // and a failure needs the second to build its error reply.
    Reply(sdbus::Result<R...>&& result, sdbus::MethodCall call) : result_(std::move(result)), call_(std::move(call)) {}
    void operator()(const ApiResult& r, const R&... values) {
        // On failure the values are dropped and only the triple goes back.
        r ? result_.returnResults(values...) : replyFailure(call_, r.code, r.detail, r.message);
    }
    // As operator(), a failure carrying the results as far as they were made.
    void carrying(const ApiResult& r, const R&... values) {
        // Used where a partly made result is still worth handing out, as PLGetTermInfo does with
        // its record.
        r ? result_.returnResults(values...) : replyFailure(call_, r.code, r.detail, r.message, values...);
    }
    // An exception from the work counts as kApiNotReady with detail 0 and the exception text as
    // message.
    void unexpected(const std::exception& e) { replyFailure(call_, kApiNotReady, 0, e.what()); }

private:
    sdbus::Result<R...> result_;
    sdbus::MethodCall call_;
};

// Empty when no message is being processed, so callers outside a handler get an empty sender.
std::string callerOf(sdbus::IObject& object) {
    const sdbus::Message* message = object.getCurrentlyProcessedMessage();
    return message ? message->getSender() : std::string();
}

// The call object's handler is serving; only valid inside that handler.
sdbus::MethodCall currentCall(sdbus::IObject& object) {
    // The cast holds only because every handler that calls this serves a method call; the copy
    // lets the call outlive the handler.
    return *static_cast<const sdbus::MethodCall*>(object.getCurrentlyProcessedMessage());
}

// Runs work on pool with the call's reply; work answers it. The object's
// serving was checked before.
template <typename... R, typename Work>
void onPool(WorkerPool& pool, sdbus::IObject& object, sdbus::Result<R...>&& result, Work work) {
    // The call is taken now, on the bus thread, because currentCall is only valid inside the
    // handler that queues the work.
    auto reply = std::make_shared<Reply<R...>>(std::move(result), currentCall(object));
    pool.submit([reply, work = std::move(work)]() mutable {
        // Any std::exception from work still gets the caller an answer, through unexpected,
        // instead of leaving the call unreplied.
        try {
            work(*reply);
        } catch (const std::exception& e) {
            reply->unexpected(e);
        }
    });
}

// A call that answers at once: settings, searches, result lists.
template <typename... R, typename Work>
void onWorker(sdbus::IObject& object, BusServer& server, sdbus::Result<R...>&& result, Work work) {
    // The check runs here, before anything is queued, and its Caller is not needed since these
    // calls move no files.
    server.serve(object.getObjectPath(), callerOf(object));
    // Quick calls use their own pool, kept apart from the transfers pool.
    onPool(server.quickCalls(), object, std::move(result), std::move(work));
}

// A call that moves files, with the caller whose files they are: known here,
// on the bus thread, while its call is the one being served.
template <typename... R, typename Work>
void onTransferWorker(sdbus::IObject& object, BusServer& server, sdbus::Result<R...>&& result, Work work) {
    // The Caller is fixed while the call is still current; after the handler returns, callerOf
    // would no longer name this sender.
    Caller caller = server.serve(object.getObjectPath(), callerOf(object));
    onPool(server.transfers(), object, std::move(result),
           [caller = std::move(caller), work = std::move(work)](auto& reply) mutable { work(reply, caller); });
}

// The triple of a Transport or Retrieve; a released one answers
// UnknownObject. A property read carries no sender here, so its owner is not
// checked: the failing call's own answer is what callers rely on.
template <typename Object>
ErrorTriple& liveTriple(BusServer& server, sdbus::IObject& served, Object& object) {
    // Only the dispatching caller's right is checked, since a property read is not tied to the
    // object's owner.
    server.admitDispatching();
    // Released objects are collected for this path first, so a triple is never read from one
    // already let go.
    server.collectReleased(served.getObjectPath());
    // A reference into the object, so the value read is whatever its last call left.
    return object.triple();
}

// A property's value, for a caller that may use the service.
template <typename T>
const T& admitted(BusServer& server, const T& value) {
    // The value is returned only after the check passes; a refused caller never sees it.
    server.admitDispatching();
    return value;
}

// The Client's events go to each advised caller alone, never to the whole
// bus: no other caller sees what another transfers.
template <typename... Args>
void emitToAdvised(sdbus::IObject& object, BusServer& server, const char* name, const Args&... args) {
    // One signal per subscriber, so each gets its own copy with its own destination.
    for (const std::string& caller : server.subscribers()) {
        try {
            // A fresh signal each time, since the destination is set on the signal itself.
            sdbus::Signal signal = object.createSignal(kClientInterface, name);
            signal.setDestination(caller);
            (signal << ... << args);
            object.emitSignal(signal);
        } catch (const sdbus::Error&) {
            // A caller that just left must not keep the event from the others.
        }
    }
}

} // namespace

// ---- Factory ----

FactoryObject::FactoryObject(sdbus::IConnection& connection, BusServer& server)
    : AdaptorInterfaces(connection, kFactoryPath), server_(server) {
    // Registration comes last in the constructor, once server_ is set, so no call arrives at an
    // object still being built.
    registerAdaptor();
}

// Unregistering first in the destructor stops new calls before the members go away.
FactoryObject::~FactoryObject() { unregisterAdaptor(); }

// Admits the caller, then hands back its name so the new object is created for that caller.
std::string FactoryObject::sender() {
    std::string name = callerOf(getObject());
    server_.admit(name);
    return name;
}

// The object path comes from the server as a string and is wrapped for the reply.
sdbus::ObjectPath FactoryObject::CreateTransport() { return sdbus::ObjectPath(server_.createTransport(sender())); }
sdbus::ObjectPath FactoryObject::CreateRetrieve() { return sdbus::ObjectPath(server_.createRetrieve(sender())); }

// ---- Service ----

ServiceObject::ServiceObject(sdbus::IConnection& connection, BusServer& server)
    : AdaptorInterfaces(connection, kServicePath), server_(server) {
    registerAdaptor();
}

ServiceObject::~ServiceObject() { unregisterAdaptor(); }

bool ServiceObject::Close(const bool& confirmed) {
    // Close runs on the bus thread itself, not on a pool.
    server_.admit(callerOf(getObject()));
    // Released objects are collected before the close is asked for.
    server_.collectReleased();
    return server_.requestClose(confirmed);
}

// Fixed names, answered without any check.
std::string ServiceObject::WindowClass() { return "Korvane/PLX_Class"; }
std::string ServiceObject::WindowTitle() { return "Korvane/PLX"; }

// ---- Client ----

ClientObject::ClientObject(sdbus::IConnection& connection, std::shared_ptr<Client> client, BusServer& server)
    : AdaptorInterfaces(connection, kClientPath), client_(std::move(client)), server_(server) {
    registerAdaptor();
    // From here the Client's events reach this object's PLSendStatus, PLRecvStatus and
    // PLRecvRequest.
    client_->setEventSink(this);
}

ClientObject::~ClientObject() {
    // The sink is cleared before unregistering, so no event arrives at an object being torn down.
    client_->setEventSink(nullptr);
    unregisterAdaptor();
}

void ClientObject::PLSendStatus(std::int32_t totalByte, std::int32_t sentByte, std::int32_t passedTime) {
    // Sent only to advised callers, never to the whole bus.
    emitToAdvised(getObject(), server_, "PLSendStatus", totalByte, sentByte, passedTime);
}

void ClientObject::PLRecvStatus(std::int32_t totalByte, std::int32_t recvByte, std::int32_t passedTime) {
    emitToAdvised(getObject(), server_, "PLRecvStatus", totalByte, recvByte, passedTime);
}

void ClientObject::PLRecvRequest(std::int32_t eventCode, const std::string& fileType) {
    emitToAdvised(getObject(), server_, "PLRecvRequest", eventCode, fileType);
}

void ClientObject::PLSetTermInfo(sdbus::Result<>&& result, std::string TerminalID, std::string CenterID,
                                 std::string CenterHost, std::string CenterURL, std::string Password,
                                 std::string ProtocolVersion, std::string ProxyServer, std::string ProxyUser,
                                 std::string ProxyPassword) {
    // Every argument is copied into the task, as the handler returns before the worker runs; the
    // copied shared_ptr keeps the Client alive until then.
    onWorker(getObject(), server_, std::move(result),
             [client = client_, TerminalID, CenterID, CenterHost, CenterURL, Password, ProtocolVersion, ProxyServer,
              ProxyUser, ProxyPassword](auto& reply) {
                 ApiResult r = client->PLSetTermInfo(TerminalID, CenterID, CenterHost, CenterURL, Password,
                                                     ProtocolVersion, ProxyServer, ProxyUser, ProxyPassword);
                 reply(r);
             });
}

void ClientObject::PLGetTermInfo(sdbus::Result<BusTerminalRec>&& result) {
    onWorker(getObject(), server_, std::move(result), [client = client_](auto& reply) {
        TerminalRec rec;
        ApiResult r = client->PLGetTermInfo(rec);
        // Even on failure the record goes back, after the triple, so the caller can see what it
        // holds.
        reply.carrying(r, toBus(rec)); // a faulty record, to be repaired
    });
}

void ClientObject::PLSetFileInfo(sdbus::Result<>&& result, std::string FileType, std::string DataName,
                                 int32_t ServiceNo, std::string ProtocolFilename, std::string AccessKey,
                                 int32_t RecordLength, int32_t CompressID, std::string UserData) {
    onWorker(getObject(), server_, std::move(result),
             [client = client_, FileType, DataName, ServiceNo, ProtocolFilename, AccessKey, RecordLength, CompressID,
              UserData](auto& reply) {
                 ApiResult r = client->PLSetFileInfo(FileType, DataName, ServiceNo, ProtocolFilename, AccessKey,
                                                     RecordLength, CompressID, UserData);
                 reply(r);
             });
}

void ClientObject::PLGetFileInfo(sdbus::Result<int32_t>&& result, std::string FileType, int32_t ServiceNo,
                                 std::string ProtocolFilename, std::string AccessKey, int32_t RecordLength,
                                 int32_t CompressID) {
    onWorker(getObject(), server_, std::move(result),
             [client = client_, caller = callerOf(getObject()), FileType, ServiceNo, ProtocolFilename, AccessKey,
              RecordLength, CompressID](auto& reply) {
                 std::int32_t count = 0;
                 ApiResult r = client->PLGetFileInfo(FileType, ServiceNo, ProtocolFilename, AccessKey, RecordLength,
                                                     CompressID, count, caller);
                 reply(r, count);
             });
}

void ClientObject::PLGetFileInfoAt(sdbus::Result<BusFileRec>&& result, int32_t index) {
    onWorker(getObject(), server_, std::move(result),
             [client = client_, caller = callerOf(getObject()), index](auto& reply) {
                 FileRec rec;
                 ApiResult r = client->PLGetFileInfoAt(index, rec, caller);
                 reply(r, toBus(rec));
             });
}

void ClientObject::PLDeleteFileInfo(sdbus::Result<>&& result, std::string FileType) {
    // Deleting a file type takes no caller, only the type.
    onWorker(getObject(), server_, std::move(result), [client = client_, FileType](auto& reply) {
        ApiResult r = client->PLDeleteFileInfo(FileType);
        reply(r);
    });
}

int32_t ClientObject::GetAliveCount() {
    // Answered on the bus thread after the check, with released objects collected first.
    server_.admit(callerOf(getObject()));
    server_.collectReleased();
    return client_->GetAliveCount();
}
void ClientObject::Advise() {
    std::string sender = callerOf(getObject());
    // Only an admitted caller is added to the subscribers that get the Client's events.
    server_.admit(sender);
    server_.advise(sender);
}
void ClientObject::Unadvise() { server_.unadvise(callerOf(getObject())); } // letting go needs no right
// The triple is the Client's own, read after the dispatching caller is admitted.
int32_t ClientObject::LastErrorCd() { return admitted(server_, client_->triple()).code(); }
int32_t ClientObject::LastErrorCdDetail() { return admitted(server_, client_->triple()).detail(); }
std::string ClientObject::LastErrorMsg() { return admitted(server_, client_->triple()).message(); }
int32_t ClientObject::AliveCount() {
    // Getter and setter both check the dispatching caller before touching the count.
    server_.admitDispatching();
    return client_->AliveCount();
}
void ClientObject::AliveCount(const int32_t& value) {
    server_.admitDispatching();
    client_->setAliveCount(value);
}

// ---- Transport ----

TransportObject::TransportObject(sdbus::IConnection& connection, std::string path, std::shared_ptr<Transport> transport,
                                 BusServer& server)
    : AdaptorInterfaces(connection, path), path_(std::move(path)), transport_(std::move(transport)), server_(server) {
    // Registered once path_, transport_ and server_ are set.
    registerAdaptor();
}

TransportObject::~TransportObject() { unregisterAdaptor(); }

void TransportObject::Init(const sdbus::ObjectPath&) {
    // The check is all Init does; the path given is ignored.
    server_.serve(path_, callerOf(getObject()));
} // it has its Client already

void TransportObject::PLSendData(sdbus::Result<>&& result, std::string FileType, std::string ClDataDirectory,
                                 std::string ClDataFilename) {
    onTransferWorker(getObject(), server_, std::move(result),
                     [t = transport_, FileType, ClDataDirectory, ClDataFilename](auto& reply, const Caller& caller) {
                         // The Caller fixed on the bus thread goes with the send, so the files are
                         // the caller's own.
                         ApiResult r = t->PLSendData(FileType, ClDataDirectory, ClDataFilename, caller);
                         reply(r);
                     });
}

void TransportObject::PLSetData(sdbus::Result<std::string>&& result, std::string FileType, std::string ClDataDirectory,
                                std::string ClDataFilename, int32_t LimitDay, int32_t SetOption) {
    onTransferWorker(getObject(), server_, std::move(result),
                     [t = transport_, FileType, ClDataDirectory, ClDataFilename, LimitDay,
                      SetOption](auto& reply, const Caller& caller) {
                         std::string temp;
                         // temp is filled by PLSetData and returned as the method's one result.
                         ApiResult r =
                             t->PLSetData(FileType, ClDataDirectory, ClDataFilename, LimitDay, SetOption, temp, caller);
                         reply(r, temp);
                     });
}

void TransportObject::PLRecvData(sdbus::Result<std::string, int32_t>&& result, std::string FileType,
                                 std::string ClDataDirectory, std::string ClDataFilename, int32_t ResendFlag) {
    // The lambda is mutable so its copy of ClDataFilename can be changed by the call and returned
    // as it stands afterwards, together with size.
    onTransferWorker(getObject(), server_, std::move(result),
                     [t = transport_, FileType, ClDataDirectory, ClDataFilename,
                      ResendFlag](auto& reply, const Caller& caller) mutable {
                         std::int32_t size = 0;
                         ApiResult r =
                             t->PLRecvData(FileType, ClDataDirectory, ClDataFilename, ResendFlag, size, caller);
                         reply(r, ClDataFilename, size);
                     });
}

void TransportObject::PLGetDataA(sdbus::Result<std::string>&& result, std::string FileType, std::string ClTempFilename,
                                 std::string ClDataDirectory, std::string ClDataFilename, int32_t CreateFlag) {
    // As with PLRecvData, ClDataFilename is returned as it stands after PLGetDataA.
    onTransferWorker(getObject(), server_, std::move(result),
                     [t = transport_, FileType, ClTempFilename, ClDataDirectory, ClDataFilename,
                      CreateFlag](auto& reply, const Caller& caller) mutable {
                         ApiResult r = t->PLGetDataA(FileType, ClTempFilename, ClDataDirectory, ClDataFilename,
                                                     CreateFlag, caller);
                         reply(r, ClDataFilename);
                     });
}

void TransportObject::PLGetData(sdbus::Result<int32_t>&& result, std::string FileType, std::string SvDataFilename,
                                std::string SetDateTimeFrom, std::string SetDateTimeTo, int32_t FileSize,
                                int32_t Status, int32_t GetOption, std::string ClDataDirectory,
                                std::string ClDataFilename) {
    onTransferWorker(getObject(), server_, std::move(result),
                     [t = transport_, FileType, SvDataFilename, SetDateTimeFrom, SetDateTimeTo, FileSize, Status,
                      GetOption, ClDataDirectory, ClDataFilename](auto& reply, const Caller& caller) {
                         // count is the method's result; results themselves are read one at a time
                         // through PLGetDataAt.
                         std::int32_t count = 0;
                         ApiResult r = t->PLGetData(FileType, SvDataFilename, SetDateTimeFrom, SetDateTimeTo, FileSize,
                                                    Status, GetOption, ClDataDirectory, ClDataFilename, count, caller);
                         reply(r, count);
                     });
}

void TransportObject::PLGetDataAt(sdbus::Result<BusFileRec>&& result, int32_t index) {
    // Reading a result by index moves no files, so it runs on the quick pool without a Caller.
    onWorker(getObject(), server_, std::move(result), [t = transport_, index](auto& reply) {
        FileRec rec;
        ApiResult r = t->PLGetDataAt(index, rec);
        reply(r, toBus(rec));
    });
}

// The server gets both path and sender, so it can tell whether this caller may release the object.
void TransportObject::Release() { server_.release(path_, callerOf(getObject())); }

// Each part of the triple goes through liveTriple, so a released Transport answers UnknownObject.
int32_t TransportObject::LastErrorCd() { return liveTriple(server_, getObject(), *transport_).code(); }
int32_t TransportObject::LastErrorCdDetail() { return liveTriple(server_, getObject(), *transport_).detail(); }
std::string TransportObject::LastErrorMsg() { return liveTriple(server_, getObject(), *transport_).message(); }

// ---- Retrieve ----

RetrieveObject::RetrieveObject(sdbus::IConnection& connection, std::string path, std::shared_ptr<Retrieve> retrieve,
                               BusServer& server)
    : AdaptorInterfaces(connection, path), path_(std::move(path)), retrieve_(std::move(retrieve)), server_(server) {
    registerAdaptor();
}

RetrieveObject::~RetrieveObject() { unregisterAdaptor(); }

// As for a Transport, Init only checks the call against the object's path.
void RetrieveObject::Init(const sdbus::ObjectPath&) { server_.serve(path_, callerOf(getObject())); }

void RetrieveObject::PLSearchSent(sdbus::Result<int32_t>&& result, std::string FileType, std::string ClDataFilename,
                                  std::string SetDateTimeFrom, std::string SetDateTimeTo, int32_t Status) {
    // Searches run on the quick pool and return only the count; PLSearchSentAt reads each entry.
    onWorker(getObject(), server_, std::move(result),
             [rt = retrieve_, FileType, ClDataFilename, SetDateTimeFrom, SetDateTimeTo, Status](auto& reply) {
                 std::int32_t count = 0;
                 ApiResult r =
                     rt->PLSearchSent(FileType, ClDataFilename, SetDateTimeFrom, SetDateTimeTo, Status, count);
                 reply(r, count);
             });
}

void RetrieveObject::PLSearchSentAt(sdbus::Result<BusFileRec>&& result, int32_t index) {
    onWorker(getObject(), server_, std::move(result), [rt = retrieve_, index](auto& reply) {
        FileRec rec;
        ApiResult r = rt->PLSearchSentAt(index, rec);
        reply(r, toBus(rec));
    });
}

void RetrieveObject::PLSearchReceived(sdbus::Result<int32_t>&& result, std::string FileType, std::string SvDataFilename,
                                      std::string SetDateTimeFrom, std::string SetDateTimeTo, int32_t FileSize,
                                      int32_t Status, int32_t GetOption) {
    // The received search takes the same filters as PLGetData but only counts the matches.
    onWorker(getObject(), server_, std::move(result),
             [rt = retrieve_, FileType, SvDataFilename, SetDateTimeFrom, SetDateTimeTo, FileSize, Status,
              GetOption](auto& reply) {
                 std::int32_t count = 0;
                 ApiResult r = rt->PLSearchReceived(FileType, SvDataFilename, SetDateTimeFrom, SetDateTimeTo, FileSize,
                                                    Status, GetOption, count);
                 reply(r, count);
             });
}

void RetrieveObject::PLSearchReceivedAt(sdbus::Result<BusFileRec>&& result, int32_t index) {
    onWorker(getObject(), server_, std::move(result), [rt = retrieve_, index](auto& reply) {
        FileRec rec;
        ApiResult r = rt->PLSearchReceivedAt(index, rec);
        reply(r, toBus(rec));
    });
}

void RetrieveObject::PLDeleteFile(sdbus::Result<int32_t>&& result, std::string FileType, int32_t SendRecvFlag,
                                  std::string SetDate, std::string DayCount, int32_t Status,
                                  std::string ClTempFilename) {
    // PLDeleteFile also runs on the quick pool, without a Caller, and returns the count it
    // reports.
    onWorker(getObject(), server_, std::move(result),
             [rt = retrieve_, FileType, SendRecvFlag, SetDate, DayCount, Status, ClTempFilename](auto& reply) {
                 std::int32_t count = 0;
                 ApiResult r =
                     rt->PLDeleteFile(FileType, SendRecvFlag, SetDate, DayCount, Status, ClTempFilename, count);
                 reply(r, count);
             });
}

// The object is released through the server, which is given path and sender.
void RetrieveObject::Release() { server_.release(path_, callerOf(getObject())); }

// The triple of this Retrieve, read through liveTriple like a Transport's.
int32_t RetrieveObject::LastErrorCd() { return liveTriple(server_, getObject(), *retrieve_).code(); }
int32_t RetrieveObject::LastErrorCdDetail() { return liveTriple(server_, getObject(), *retrieve_).detail(); }
std::string RetrieveObject::LastErrorMsg() { return liveTriple(server_, getObject(), *retrieve_).message(); }

} // namespace plx
