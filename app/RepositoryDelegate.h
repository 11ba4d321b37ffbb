#pragma once

class Repository;

// Told whenever its repository reports an update. Only QObjects adopt it: the repository keeps its
// delegate weakly and never calls one that has been destroyed.
class RepositoryDelegate {
public:
    virtual void didUpdateRepository(Repository* repository) = 0;

protected:
    ~RepositoryDelegate() = default;
};
