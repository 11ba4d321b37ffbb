#pragma once

#include "platform/LoginItem.h"

// A login item in memory: on or off as asked, unless told to refuse; its state can be changed as the
// desktop's own settings would.
class FakeLoginItem : public LoginItem {
public:
    State state() const override { return m_state; }
    State setEnabled(bool on) override {
        ++m_requests;
        if (!m_refuse)
            m_state = on ? State::on : State::absent;
        return m_state;
    }

    void setState(State state) { m_state = state; }
    void setRefuse(bool refuse) { m_refuse = refuse; }
    int requests() const { return m_requests; }

private:
    State m_state = State::absent;
    bool m_refuse = false;
    int m_requests = 0;
};
