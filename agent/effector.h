#pragma once
// Writing the effector message: every joint's velocity as "(he1 0.5)", in the
// byte order of the perceptor names, each number as a stream writes a double
// by default.
#include <string>

#include "namedSlots.h"

namespace effector {

// Appends the message for these velocities, each number as a stream writes
// a double by default (%g with 6 significant digits); 0, and anything not
// finite, is sent as "0".
void append(std::string& out, const JointVelocities& velocity);

}  // namespace effector
