#pragma once

#include "app/db/RepositoryMO.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

struct sqlite3;

// The context through which every stored record is read and written: records are fetched into it,
// inserted, changed and deleted in memory, and written to the store together by save(). It owns its
// records. It belongs to the thread that created it (the main thread) and is used only there.
class ObjectContext {
public:
    struct FetchResult {
        bool ok = true;
        std::vector<RepositoryMO*> records;
        QString error;
    };
    struct SaveResult {
        bool ok = true;
        QString error;
    };

    // `connection` is an open store with the current schema and outlives the context.
    explicit ObjectContext(sqlite3* connection);
    ~ObjectContext();

    ObjectContext(const ObjectContext&) = delete;
    ObjectContext& operator=(const ObjectContext&) = delete;

    // Every record: the stored ones in the order they were first saved, then the ones inserted and
    // not yet saved in the order of insert(); records deleted and not yet saved are left out. The
    // order is stable, so among records of the same name the one added last comes last. A stored
    // record is fetched as the same object every time, with the changes not yet saved.
    FetchResult fetchAll();

    // A new record with neither name nor bookmark, stored by the next save().
    RepositoryMO* insert();

    // Marks the record deleted: fetchAll() leaves it out and the next save() removes it from the
    // store. Once that save succeeds the object is gone and the pointer must not be used again.
    void deleteObject(RepositoryMO* record);

    // Inserts, changes or deletes not yet saved.
    bool hasChanges() const;

    // Writes every insert, change and delete in one transaction: all of them reach the store, or on
    // failure none does and the context keeps them, so a later save can try again. A save that
    // returned success is on disk.
    SaveResult save();

private:
    void assertOwningThread() const;

    sqlite3* m_connection;
    // Registered records, stored ones and pending inserts, in the order they joined the context.
    std::vector<std::unique_ptr<RepositoryMO>> m_records;
    std::unordered_map<std::int64_t, RepositoryMO*> m_recordsByRow;
    std::thread::id m_owningThread;
};
