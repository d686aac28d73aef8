#pragma once
// The agent's own code behind its text interface, for a robot of the Sim:
// perception text in, reply text out, as over its socket. Kept apart from
// the rest of the module so that the agent's headers and fieldsim's never
// meet in one unit.
#include <memory>
#include <string>

class Behavior;

class AgentDriver {
public:
    explicit AgentDriver(const std::string& teamName);
    ~AgentDriver();
    AgentDriver(const AgentDriver&) = delete;
    AgentDriver& operator=(const AgentDriver&) = delete;
    std::string first();                                   // what it sends on connecting
    const std::string& think(const std::string& perception);

private:
    std::unique_ptr<Behavior> agent_;
};
