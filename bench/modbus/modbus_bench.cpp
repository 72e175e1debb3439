// SPDX-License-Identifier: MIT
// pxbmodbusd on loopback beside pymodbus's own TCP server with the same map,
// in one run: requests per second and p50/p99 latency for 1 and 16 clients,
// each client alternating a read of the input register and a write of a
// D/A register; and the cost of a request against a direct call into the
// kit's card API on the same simulated card.
//   modbus_bench [REQUESTS_PER_CLIENT]   (default 5000)
// The servers' CPU time per request (from /proc) says what each costs
// whatever else the machine is doing.
#include <modbus/modbus.h>
#include <pxb7342/card.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Started {
    pid_t pid = -1;
    int port = 0;
};

// Runs command through sh; its first line on standard output (or, for
// pxbmodbusd, its log line) gives the port.
Started start(const std::string& command)
{
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        std::exit(1);
    Started s;
    s.pid = fork();
    if (s.pid == 0) {
        dup2(pipe_ends[1], 1);
        dup2(pipe_ends[1], 2);
        close(pipe_ends[0]);
        execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), nullptr);
        _exit(127);
    }
    close(pipe_ends[1]);
    std::string text;
    char c;
    while (read(pipe_ends[0], &c, 1) == 1 && c != '\n')
        text += c;
    // Keep reading (and dropping) the log so that the server never blocks.
    std::thread([fd = pipe_ends[0]] {
        char buffer[4096];
        while (read(fd, buffer, sizeof buffer) > 0) {
        }
    }).detach();
    const std::size_t colon = text.find("127.0.0.1:");
    s.port = std::atoi(colon == std::string::npos ? text.c_str() : text.c_str() + colon + 10);
    if (s.port == 0) {
        std::fprintf(stderr, "modbus_bench: no port from %s: %s\n", command.c_str(), text.c_str());
        std::exit(1);
    }
    return s;
}

// The time a process's threads have run on a CPU, in microseconds
// (/proc/PID/schedstat counts nanoseconds, the clock ticks of stat are too
// coarse for a few thousand requests).
double cpu_us(pid_t pid)
{
    double total = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr)
        return 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        FILE* stat = std::fopen((tasks + "/" + entry->d_name + "/schedstat").c_str(), "r");
        unsigned long long ns = 0;
        if (stat != nullptr && std::fscanf(stat, "%llu", &ns) == 1)
            total += static_cast<double>(ns) / 1000.0;
        if (stat != nullptr)
            std::fclose(stat);
    }
    closedir(dir);
    return total;
}

struct Result {
    double cpu_us_per_request = 0;
    double per_second = 0;
    double p50_us = 0;
    double p99_us = 0;
    double mean_us = 0;
};

Result load(pid_t server, int port, int clients, int requests)
{
    std::vector<std::vector<double>> latencies(clients);
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < clients; ++k) {
        threads.emplace_back([&, k] {
            modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
            if (ctx == nullptr || modbus_connect(ctx) != 0) {
                failures++;
                ready++;
                return;
            }
            auto& mine = latencies[k];
            mine.reserve(requests);
            ready++;
            while (!go)
                std::this_thread::yield();
            uint16_t value = 0;
            for (int i = 0; i < requests; ++i) {
                const auto t0 = Clock::now();
                const int rc = i % 2 ? modbus_read_input_registers(ctx, 0, 1, &value)
                                     : modbus_write_register(ctx, k % 6, i % 4096);
                mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
                if (rc < 0)
                    failures++;
            }
            modbus_close(ctx);
            modbus_free(ctx);
        });
    }
    while (ready < clients)
        std::this_thread::yield();
    const double cpu_before = cpu_us(server);
    const auto t0 = Clock::now();
    go = true;
    for (auto& t : threads)
        t.join();
    const double cpu_used = cpu_us(server) - cpu_before;
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    std::vector<double> all;
    for (auto& l : latencies)
        all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    Result r;
    if (failures > 0 || all.empty()) {
        std::fprintf(stderr, "modbus_bench: %d requests failed\n", failures.load());
        return r;
    }
    r.per_second = static_cast<double>(all.size()) / seconds;
    r.cpu_us_per_request = cpu_used / static_cast<double>(all.size());
    r.p50_us = all[all.size() / 2];
    r.p99_us = all[all.size() * 99 / 100];
    double sum = 0;
    for (double v : all)
        sum += v;
    r.mean_us = sum / static_cast<double>(all.size());
    return r;
}

// One read of the input word or one D/A write through the card API, as a
// request does them, in microseconds.
double direct_call_us(const std::string& card)
{
    pxb7342_card* handle = nullptr;
    if (pxb7342_open(("sim:" + card).c_str(), 0, &handle) != PXB7342_OK) {
        std::fprintf(stderr, "modbus_bench: %s\n", pxb7342_last_error());
        std::exit(1);
    }
    constexpr int CALLS = 200000;
    uint16_t word = 0;
    const auto t0 = Clock::now();
    for (int i = 0; i < CALLS; ++i) {
        if (i % 2)
            pxb7342_di_read(handle, &word);
        else
            pxb7342_da_write(handle, i % 6, i % 4096);
    }
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / CALLS;
    pxb7342_close(handle);
    return us;
}

}  // namespace

int main(int argc, char** argv)
{
    const int requests = argc > 1 ? std::atoi(argv[1]) : 5000;
    const std::string card = "modbus-bench-" + std::to_string(getpid());
    setenv("PXB7342_CARD", ("sim:" + card).c_str(), 1);
    signal(SIGPIPE, SIG_IGN);

    const Started ours = start(std::string(PXBMODBUSD) + " --listen 127.0.0.1:0 --max-clients 64");
    const Started theirs = start("/usr/bin/python3 " + std::string(PYMODBUS_SERVER));
    std::printf("%d requests per client; loopback; each a read of input register 0 or a write of a holding "
                "register, in turn\n\n",
                requests);
    std::printf("%-28s %8s %12s %10s %10s %18s\n", "server", "clients", "requests/s", "p50 us", "p99 us",
                "server CPU us/req");
    Result results[2][2];
    const int counts[2] = {1, 16};
    for (int c = 0; c < 2; ++c) {
        for (int s = 0; s < 2; ++s) {
            const Started& server = s == 0 ? ours : theirs;
            // Fewer requests to pymodbus keep the run short.
            const int n = s == 0 ? requests : std::max(200, requests / 5);
            results[s][c] = load(server.pid, server.port, counts[c], n);
            const Result& r = results[s][c];
            std::printf("%-28s %8d %12.0f %10.1f %10.1f %18.1f\n",
                        s == 0 ? "pxbmodbusd" : "pymodbus StartTcpServer", counts[c], r.per_second, r.p50_us,
                        r.p99_us, r.cpu_us_per_request);
        }
    }
    std::printf("\nthroughput, pxbmodbusd / pymodbus: %.1fx with 1 client, %.1fx with 16 clients\n",
                results[0][0].per_second / results[1][0].per_second,
                results[0][1].per_second / results[1][1].per_second);
    std::printf("server CPU per request, pymodbus / pxbmodbusd: %.1fx with 1 client, %.1fx with 16 clients\n",
                results[1][0].cpu_us_per_request / results[0][0].cpu_us_per_request,
                results[1][1].cpu_us_per_request / results[0][1].cpu_us_per_request);
    kill(ours.pid, SIGTERM);
    kill(theirs.pid, SIGTERM);
    waitpid(ours.pid, nullptr, 0);
    waitpid(theirs.pid, nullptr, 0);

    const double direct = direct_call_us(card);
    std::printf("direct card API call (read or write, in process): %.3f us; a request on loopback, 1 client: "
                "%.1f us mean, %.0fx the direct call\n",
                direct, results[0][0].mean_us, results[0][0].mean_us / direct);
    const std::string remove = std::string(PXBSIM) + " remove " + card + " >/dev/null";
    return std::system(remove.c_str()) == 0 ? 0 : 1;
}
