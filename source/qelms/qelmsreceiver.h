// The base of every class that answers messages with member functions. A
// receiver ties a list of (message class, identifier, handler object) entries
// to one message context: each entry installs one callback in the context,
// and when a callback fires the receiver wraps the raw message and result in
// QELMS_Message objects and calls every matching handler object, newest
// first. A receiver is created after its context is opened and destroyed
// before the context is closed; everything runs on the context's thread.
#ifndef QEL_QELMS_QELMSRECEIVER_H
#define QEL_QELMS_QELMSRECEIVER_H

#include <string>
#include <typeinfo>

#include "base/exception.h"
#include "qelms/qelmscontext.h"
#include "qelms/qelmscpp.h"

class QELMS_MessageReceiver
{
public:
    /// A handler called with the message and the result as wrappers.
    class HandlerOO
    {
    public:
        virtual ~HandlerOO();
        virtual void Call(QELMS_Message& message, QELMS_Message& result, int mode) = 0;
    };

    /// Routes a message to a member function of its owner.
    template <class T> class MemberHandlerOO : public HandlerOO
    {
    public:
        typedef void (T::*MemberHandler)(QELMS_Message& message, QELMS_Message& result, int mode);

        MemberHandlerOO(MemberHandler member, T* owner) : mMember(member), mOwner(owner) {}
        void Call(QELMS_Message& message, QELMS_Message& result, int mode) override
        {
            if (mOwner == nullptr || mMember == nullptr)
                throw QEL_EXCEPTION(CallName(), qel_base::ErrNullPointer);
            (mOwner->*mMember)(message, result, mode);
        }

    private:
        /// "QELMS_MessageReceiver::MemberHandlerOO<class qel::RenderBackend>::Call"
        static const char* CallName()
        {
            static const std::string name =
                "QELMS_MessageReceiver::MemberHandlerOO<class " + DemangledName(typeid(T)) + ">::Call";
            return name.c_str();
        }

        MemberHandler mMember;
        T* mOwner;
    };

    /// A handler called with the raw values; the result may be null.
    class RawHandler
    {
    public:
        virtual ~RawHandler();
        virtual void Call(QELMSValue* message, QELMSValue* result, int mode) = 0;
    };

    explicit QELMS_MessageReceiver(QELMSContext* context);
    /// Removes exactly the callbacks this receiver installed.
    virtual ~QELMS_MessageReceiver();
    QELMS_MessageReceiver(const QELMS_MessageReceiver&) = delete;
    QELMS_MessageReceiver& operator=(const QELMS_MessageReceiver&) = delete;

protected:
    /// Installs a callback for the pair and takes the handler object over
    /// (also when installing fails, which throws the context's code). A null
    /// handler makes every message of the pair fail with -5.
    void AddNodeFront(QELMSType messageClass, QELMSType identifier, HandlerOO* handler);
    void AddNodeFront(QELMSType messageClass, QELMSType identifier, RawHandler* handler);

private:
    struct HandlerNode
    {
        HandlerNode* prev;
        HandlerNode* next;
        QELMSType messageClass;
        QELMSType identifier;
        HandlerOO* handler;
        RawHandler* rawHandler;
    };

    void Link(QELMSType messageClass, QELMSType identifier, HandlerOO* handler, RawHandler* rawHandler);
    static int DispatchToHandlers(QELMSValue* message, QELMSValue* result, int mode, void* receiver);
    static std::string DemangledName(const std::type_info& type);

    QELMSContext* mContext;
    HandlerNode* mHandlers;
};

#endif
