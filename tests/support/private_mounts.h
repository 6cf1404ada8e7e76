#pragma once

namespace rackfs::testing_support {

// Moves this test program into a mount namespace of its own whose mounts
// are all private, so that nothing it (or a program it starts) mounts or
// unmounts reaches the machine's mount table. Called by the tests' main
// before any test runs; false when the namespace could not be made (not
// root), and then no test may mount.
bool EnterPrivateMountNamespace();

// Whether this program runs in the namespace EnterPrivateMountNamespace made,
// another than the one it was started in.
bool MountsArePrivate();

// Root, /dev/fuse and a private mount namespace: what a test that mounts,
// unmounts or starts a mounting program needs.
bool CanMountPrivately();

}  // namespace rackfs::testing_support
