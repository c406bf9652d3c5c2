#pragma once
// Runs one test again in a process of its own inside new Linux namespaces (unshare(1) from
// util-linux; needs root, as CI has), for tests that must bind port 80, see a hosts file of their
// own or a read-only mount, and must reach nothing but their own loopback:
//
//   TEST(Discovery, WebRoot) {
//       if (!rig::InNamespace()) {
//           rig::RerunInNamespace({"--net", "--mount"});
//           return;
//       }
//       ASSERT_TRUE(rig::BringUpLoopback());
//       ...
//   }
//
// A network namespace holds only a loopback interface (down until BringUpLoopback), so no request
// and no name look-up of the test can leave the machine. Mounts made in a mount namespace
// (UseHostsFile, MountReadOnlyTmpfs) are private to it and go with it.
#include <string>
#include <vector>

namespace rig {

// True in the inner run.
bool InNamespace();

// Runs the current test (only it) again inside namespaces made with these unshare options; the
// outer test fails with the inner run's output when the inner run fails. Skips the test when the
// process may not make namespaces (not root).
void RerunInNamespace(const std::vector<std::string>& unshareOptions, int timeoutMs = 180000);

// "ip link set lo up".
bool BringUpLoopback();

// Mounts a file holding `text` over /etc/hosts, and one naming only 127.0.0.1 as name server over
// /etc/resolv.conf, so that names resolve only as the test says (mount namespace only).
bool UseHostsFile(const std::string& text, std::string* why = nullptr);

// Mounts an empty read-only tmpfs on the folder (mount namespace only): even root cannot write there.
bool MountReadOnlyTmpfs(const std::string& folder, std::string* why = nullptr);

} // namespace rig
