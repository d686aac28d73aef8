/*
 * Passes text straight through to one RoboBehavior; the destructor is here because the header
 * leaves Behavior incomplete.
 */
#include "agent_driver.h"

#include "roboBehavior.h"

AgentDriver::AgentDriver(const std::string& teamName) : agent_(new RoboBehavior(teamName)) {}
AgentDriver::~AgentDriver() = default;
std::string AgentDriver::first() { return agent_->Init(); }
const std::string& AgentDriver::think(const std::string& perception) { return agent_->Think(perception); }
