// The descriptors that both mobile-device libraries hand out for started
// services. A service is one end of a socket pair: the program gets that
// end, we keep the other, so the program's descriptor stays valid and can
// be polled and closed like any socket. Services are looked up by
// descriptor and socket identity, so a reused descriptor number is never
// taken for an old service; a service whose end the program closed is
// dropped at the next start of a service.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace twservice {

// Which socket a descriptor stands for.
struct SocketId {
    ino_t inode = 0;
    dev_t dev = 0;
};

template <typename Payload>
class ServiceSockets {
public:
    // Makes the socket pair of a new service and records payload for it;
    // *socket receives the program's end. The payloads of services dropped
    // meanwhile go to *dropped, to be let go outside the table's lock.
    // False when no pair can be made.
    bool Add(Payload payload, int* socket, std::vector<Payload>* dropped)
    {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
        struct stat st {};
        fstat(sv[0], &st);
        Entry e{std::move(payload), {st.st_ino, st.st_dev}, sv[1]};
        std::lock_guard<std::mutex> g(m_lock);
        for (auto it = m_byFd.begin(); it != m_byFd.end();) {
            struct pollfd pfd {it->second.peer, POLLIN, 0};
            // The number of a descriptor the program closed may come back as sv[0].
            const bool closed = it->first == sv[0] ||
                                (poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)));
            if (closed) {
                close(it->second.peer);
                dropped->push_back(std::move(it->second.payload));
                it = m_byFd.erase(it);
            } else {
                ++it;
            }
        }
        m_byFd.emplace(sv[0], std::move(e));
        *socket = sv[0];
        return true;
    }

    // The payload of the service behind fd, or false; *id (when given)
    // receives the socket's identity, *peerCopy (when given) a new
    // descriptor of our end, which stays open after the service is dropped.
    bool Find(int fd, Payload* out, SocketId* id = nullptr, int* peerCopy = nullptr)
    {
        struct stat st {};
        if (fd < 0 || fstat(fd, &st) != 0) return false;
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_byFd.find(fd);
        if (it == m_byFd.end() || it->second.id.inode != st.st_ino || it->second.id.dev != st.st_dev) return false;
        *out = it->second.payload;
        if (id) *id = it->second.id;
        if (peerCopy) *peerCopy = fcntl(it->second.peer, F_DUPFD_CLOEXEC, 0);
        return true;
    }

private:
    struct Entry {
        Payload payload;
        SocketId id;
        int peer;  // our end
    };
    std::mutex m_lock;
    std::map<int, Entry> m_byFd;
};

}  // namespace twservice
