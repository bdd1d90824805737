// The worker process and the probe's reading of it. What passes over the
// pipe is lines of hexadecimal numbers: "S ..." the report's answers as they
// stand, "B ..." the step about to run (its text as UTF-16 units), "E" the
// end, "X code offset module..." an exception the worker could not survive.
#include "tools/viewhelper-probe/ProbeWorker.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cwchar>

#include "hostplatform/CommandLineArgument.h"
#include "hostplatform/ComInitialization.h"
#include "tools/viewhelper-probe/ProbeRun.h"
#include "platform/UniqueKernelHandle.h"
#include "routing/VendorTable.h"

namespace {
// The report's answers, written and read in one order by the same walk.
class Writer {
public:
    explicit Writer(const HRESULT* pending) : pending(pending) {}
    void Number(ULONGLONG value) {
        char digits[24];
        std::snprintf(digits, sizeof digits, " %llx", value);
        text += digits;
    }
    bool Flag(const bool& value) {
        Number(value ? 1 : 0);
        return value;
    }
    void Value(const ULONG& value) { Number(value); }
    void Hr(const HRESULT& hr, bool&) {
        Number(static_cast<ULONG>(hr));
        Number(&hr == pending ? 1 : 0);
    }
    void Ids(const std::vector<ULONG>& ids) {
        Number(ids.size());
        for (ULONG id : ids) Number(id);
    }
    bool Same(size_t size) {
        Number(size);
        return true;
    }
    template <typename T>
    bool Present(const std::optional<T>& value) {
        Number(value ? 1 : 0);
        return value.has_value();
    }
    std::string text;

private:
    const HRESULT* pending;
};

class Reader {
public:
    explicit Reader(std::string line) : line(std::move(line)) {}
    ULONGLONG Number() {
        while (at < line.size() && line[at] == ' ') ++at;
        size_t end = at;
        ULONGLONG value = 0;
        for (; end < line.size() && std::isxdigit(static_cast<unsigned char>(line[end])); ++end) {
            char c = line[end];
            value = value * 16 + static_cast<ULONGLONG>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        }
        if (end == at) good = false;
        at = end;
        return value;
    }
    bool Flag(bool& value) {
        value = Number() != 0;
        return value;
    }
    void Value(ULONG& value) { value = static_cast<ULONG>(Number()); }
    void Hr(HRESULT& hr, bool& crashed) {
        hr = static_cast<HRESULT>(static_cast<ULONG>(Number()));
        crashed = Number() != 0;
    }
    void Ids(std::vector<ULONG>& ids) {
        ULONGLONG count = std::min<ULONGLONG>(Number(), 4096);
        ids.clear();
        for (ULONGLONG i = 0; i < count && good; ++i) ids.push_back(static_cast<ULONG>(Number()));
    }
    // A list the worker built from the same devices or options as the probe.
    bool Same(size_t size) {
        if (Number() != size) good = false;
        return good;
    }
    template <typename T>
    bool Present(std::optional<T>& value) {
        bool present = Number() != 0;
        if (present && !value) value.emplace();
        if (!present) value.reset();
        return present;
    }
    bool good = true;

private:
    std::string line;
    size_t at = 0;
};

template <typename Walk>
void WalkCall(Walk& walk, Call& call) {
    walk.Hr(call.hr, call.crashed);
}

template <typename Walk>
void WalkQuery(Walk& walk, IdQuery& query) {
    WalkCall(walk, query.countCall);
    walk.Value(query.count);
    walk.Flag(query.listAsked);
    WalkCall(walk, query.listCall);
    walk.Ids(query.ids);
}

template <typename Walk>
void WalkOptionalCall(Walk& walk, std::optional<Call>& call) {
    if (walk.Present(call)) WalkCall(walk, *call);
}

// The writer walks the report it is given without changing it.
template <typename Walk>
void WalkReport(Walk& walk, ProbeReport& report) {
    walk.Flag(report.createAsked);
    WalkCall(walk, report.create);
    if (!walk.Same(report.devices.size())) return;
    for (DeviceReport& device : report.devices) {
        ULONG connected = static_cast<ULONG>(device.connectedIds.size());
        walk.Value(connected);
        device.connectedIds.resize(std::min<ULONG>(connected, 2));
        for (ConnectedIdsAnswer& answer : device.connectedIds) {
            walk.Value(answer.flags);
            WalkQuery(walk, answer.answer);
        }
        walk.Flag(device.activeTopologyAsked);
        WalkQuery(walk, device.activeTopology);
    }
    if (!walk.Same(report.topologyChange ? 1 : 0)) return;
    if (report.topologyChange) {
        TopologyChangeReport& change = *report.topologyChange;
        walk.Flag(change.asked);
        WalkQuery(walk, change.before);
        WalkCall(walk, change.setCall);
        WalkQuery(walk, change.after);
    }
    WalkOptionalCall(walk, report.commit);
    WalkOptionalCall(walk, report.proceed);
    if (!walk.Same(report.diagnosis.vendors.size())) return;
    for (VendorDiagnosis& vendor : report.diagnosis.vendors) {
        if (walk.Present(vendor.classObjectHr)) walk.Hr(*vendor.classObjectHr, vendor.classObjectCrashed);
    }
}

std::string Units(const std::wstring& text) {
    Writer writer(nullptr);
    for (wchar_t c : text) writer.Number(static_cast<ULONGLONG>(c));
    return writer.text;
}

std::wstring TextOf(Reader& reader) {
    std::wstring text;
    for (;;) {
        ULONGLONG unit = reader.Number();
        if (!reader.good) return text;
        text += static_cast<wchar_t>(unit);
    }
}

// The worker's end of the pipe, for the exception filter too.
HANDLE Channel = INVALID_HANDLE_VALUE;

void Send(const std::string& line) {
    std::string whole = line + "\n";
    DWORD written = 0;
    WriteFile(Channel, whole.data(), static_cast<DWORD>(whole.size()), &written, nullptr);
}

class PipeSteps : public ProbeSteps {
public:
    void Begin(const std::wstring& step, const ProbeReport& report, const HRESULT* pending) override {
        SendAnswers(report, pending);
        Send("B" + Units(step));
    }
    static void SendAnswers(const ProbeReport& report, const HRESULT* pending) {
        Writer writer(pending);
        WalkReport(writer, const_cast<ProbeReport&>(report));
        Send("S" + writer.text);
    }
};

// Called for an exception nothing handled: tells the probe what and where,
// then ends the worker. The module's name is looked up here, while the
// exception's address still lies in it.
LONG WINAPI ReportUnhandled(EXCEPTION_POINTERS* exception) {
    const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
    HMODULE module = nullptr;
    wchar_t path[MAX_PATH * 2] = {};
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(record.ExceptionAddress), &module)) {
        GetModuleFileNameW(module, path, MAX_PATH * 2);
    }
    ULONGLONG offset = reinterpret_cast<ULONGLONG>(record.ExceptionAddress) - reinterpret_cast<ULONGLONG>(module);
    char head[64];
    std::snprintf(head, sizeof head, "X %lx %llx", static_cast<unsigned long>(record.ExceptionCode),
                  module ? offset : 0ULL);
    Send(head + Units(path));
    TerminateProcess(GetCurrentProcess(), record.ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

std::wstring OwnPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) return path.substr(0, length);
        path.resize(path.size() * 2);
    }
}

// What the worker's lines say, applied to the probe's report as they come.
class Reception {
public:
    explicit Reception(ProbeReport& report) : report(report) {}

    void Take(const std::string& line) {
        if (line.empty()) return;
        heard = true;
        switch (line[0]) {
        case 'S': {
            ProbeReport answers = report;
            Reader fields(line.substr(1));
            WalkReport(fields, answers);
            if (fields.good) report = std::move(answers);
            break;
        }
        case 'B': {
            Reader units(line.substr(1));
            step = TextOf(units);
            break;
        }
        case 'E':
            ended = true;
            break;
        case 'X': {
            Reader fields(line.substr(1));
            WorkerCrash crash;
            crash.end = WorkerCrash::End::Exception;
            crash.code = static_cast<DWORD>(fields.Number());
            crash.offset = fields.Number();
            crash.module = TextOf(fields);
            exception = std::move(crash);
            break;
        }
        default:
            break;
        }
    }

    ProbeReport& report;
    std::wstring step;
    bool heard = false;
    bool ended = false;
    std::optional<WorkerCrash> exception;
};

// The call the worker was in when it ended: its answer becomes how it
// ended, so the call counts as failed and names the crash.
void MarkCrashedCalls(Call& call, HRESULT hr) {
    if (call.crashed) call.hr = hr;
}

void MarkQuery(IdQuery& query, HRESULT hr) {
    MarkCrashedCalls(query.countCall, hr);
    MarkCrashedCalls(query.listCall, hr);
}

void MarkCrashed(ProbeReport& report, HRESULT hr) {
    MarkCrashedCalls(report.create, hr);
    for (DeviceReport& device : report.devices) {
        for (ConnectedIdsAnswer& answer : device.connectedIds) MarkQuery(answer.answer, hr);
        MarkQuery(device.activeTopology, hr);
    }
    if (report.topologyChange) {
        MarkQuery(report.topologyChange->before, hr);
        MarkCrashedCalls(report.topologyChange->setCall, hr);
        MarkQuery(report.topologyChange->after, hr);
    }
    if (report.commit) MarkCrashedCalls(*report.commit, hr);
    if (report.proceed) MarkCrashedCalls(*report.proceed, hr);
    for (VendorDiagnosis& vendor : report.diagnosis.vendors) {
        if (vendor.classObjectCrashed) vendor.classObjectHr = hr;
    }
}

HRESULT CrashAnswer(const WorkerCrash& crash) {
    switch (crash.end) {
    case WorkerCrash::End::Exception:
        return HRESULT_FROM_NT(crash.code);
    case WorkerCrash::End::TimedOut:
        return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    default:
        return HRESULT_FROM_WIN32(ERROR_PROCESS_ABORTED);
    }
}

struct WatchState {
    HANDLE process;
    volatile LONG timedOut;
};

void CALLBACK EndHungWorker(void* context, BOOLEAN timedOut) {
    auto* state = static_cast<WatchState*>(context);
    if (!timedOut) return;
    InterlockedExchange(&state->timedOut, 1);
    TerminateProcess(state->process, ERROR_TIMEOUT);
}

void ReadWorker(HANDLE pipe, HANDLE process, Reception& reception, bool& timedOut) {
    WatchState state{process, 0};
    HANDLE wait = nullptr;
    bool watched = RegisterWaitForSingleObject(&wait, process, EndHungWorker, &state, WorkerTimeoutMs,
                                               WT_EXECUTEONLYONCE) != 0;
    std::string pending;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) && read) {
        pending.append(buffer, read);
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            reception.Take(pending.substr(0, end));
        }
    }
    WaitForSingleObject(process, INFINITE);
    if (watched) UnregisterWaitEx(wait, INVALID_HANDLE_VALUE);
    timedOut = state.timedOut != 0;
}

// The worker's standard output and error go to the probe's standard error,
// so nothing a helper prints can mix with the report.
HANDLE InheritableStandardError() {
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    HANDLE copy = nullptr;
    if (!error || error == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), error, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return copy;
}
void NotStarted(ProbeReport& report, DWORD error) {
    WorkerCrash crash;
    crash.end = WorkerCrash::End::NotStarted;
    crash.step = L"starting the worker process";
    crash.code = error;
    report.crash = crash;
    report.createAsked = true;
    report.create.crashed = true;
    report.create.hr = HRESULT_FROM_WIN32(error);
}
}  // namespace

std::vector<DeviceReport> DeviceReports() {
    std::vector<DeviceReport> reports;
    for (DisplayDevice& device : ListDisplayDevices()) {
        DeviceReport entry;
        entry.device = std::move(device);
        reports.push_back(std::move(entry));
    }
    return reports;
}

namespace {
// One worker run, as far as it got.
struct WorkerRun {
    bool started = false;
    DWORD startError = ERROR_SUCCESS;  // when not started
    bool heard = false;                // it sent at least one line
    bool timedOut = false;
    DWORD exitStatus = 0;
};

WorkerRun RunWorkerOnce(const std::vector<std::wstring>& args, Reception& reception) {
    WorkerRun run;
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) {
        run.startError = GetLastError();
        return run;
    }
    UniqueKernelHandle reading(readEnd);
    UniqueKernelHandle writing(writeEnd);
    SetHandleInformation(reading.Get(), HANDLE_FLAG_INHERIT, 0);
    UniqueKernelHandle errors(InheritableStandardError());

    std::wstring self = OwnPath();
    std::wstring commandLine = QuotedCommandLineArgument(self) + L" " + WorkerSwitch + L" " +
                               std::to_wstring(reinterpret_cast<ULONG_PTR>(writing.Get()));
    for (const std::wstring& arg : args) commandLine += L" " + QuotedCommandLineArgument(arg);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = errors.Get();
    startup.hStdError = errors.Get();
    PROCESS_INFORMATION started = {};
    if (!CreateProcessW(self.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &started)) {
        run.startError = GetLastError();
        return run;
    }
    run.started = true;
    UniqueKernelHandle process(started.hProcess);
    UniqueKernelHandle thread(started.hThread);
    writing.Reset();  // the worker's copy is the only one: its end ends the reading

    ReadWorker(reading.Get(), process.Get(), reception, run.timedOut);
    run.heard = reception.heard;
    GetExitCodeProcess(process.Get(), &run.exitStatus);
    return run;
}
}  // namespace

// A worker that never started, or never said a word, ran none of the calls:
// that is no answer about the machine (Wine under load sometimes fails a
// start with error 1359, or the program's code never runs), so it is started
// once more. One that said anything is never run again: its calls were made.
void RunProbeIsolated(const std::vector<std::wstring>& args, ProbeReport& report) {
    Reception reception(report);
    WorkerRun run = RunWorkerOnce(args, reception);
    if (!run.heard && !run.timedOut) run = RunWorkerOnce(args, reception);
    if (!run.started) {
        NotStarted(report, run.startError);
        return;
    }
    if (reception.ended && !run.timedOut) return;
    WorkerCrash crash = reception.exception.value_or(WorkerCrash{});
    if (run.timedOut) {
        crash.end = WorkerCrash::End::TimedOut;
        crash.code = WorkerTimeoutMs;
    } else if (!reception.exception) {
        crash.end = WorkerCrash::End::Died;
        crash.code = run.exitStatus;
    }
    crash.step = reception.step.empty() ? L"starting the worker process" : reception.step;
    report.crash = crash;
    // A worker that ended before its first call: the creation stands for
    // everything it never asked.
    if (!report.createAsked) {
        report.createAsked = true;
        report.create.crashed = true;
    }
    MarkCrashed(report, CrashAnswer(crash));
}

int RunProbeWorker(const std::vector<std::wstring>& args) {
    if (args.empty()) return ExitUsage;
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the probe hands its pipe's handle value over as a number.
    Channel = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(std::wcstoull(args[0].c_str(), nullptr, 10)));
    // Only the probe starts a worker, handing it its pipe; anything else is
    // a command line the probe does not take.
    if (GetFileType(Channel) != FILE_TYPE_PIPE) return ExitUsage;
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(ReportUnhandled);
    ProbeOptions options;
    std::wstring error;
    if (!ParseProbeOptions(std::vector<std::wstring>(args.begin() + 1, args.end()), options, error)) return ExitUsage;
    ProbeReport report;
    report.devices = DeviceReports();
    for (const VendorRoute& route : VendorTable) {
        VendorDiagnosis& vendor = report.diagnosis.vendors.emplace_back();
        vendor.row = RowOf(route);
        vendor.library = VendorLibrary(vendor.row);
    }
    if (options.setTopology) {
        TopologyChangeReport change;
        if (!ResolveTopologyAdapter(*options.setTopology, report.devices, change, error)) return ExitUsage;
        report.topologyChange = std::move(change);
    }
    ComInitialization com(COINIT_MULTITHREADED);
    if (FAILED(com.Result())) return ExitCallFailed;
    PipeSteps steps;
    RunProbe(options, report, steps);
    PipeSteps::SendAnswers(report, nullptr);
    Send("E");
    return ExitAllWell;
}
