// The function virtual machine's tables: the constant pool and its limit,
// slots and their reuse, reference counting through handles and call
// instructions, private data, the growth of a context's locals, and the
// function wrapper's ownership of its handle.
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "backend/vm/fnqelfpu.h"
#include "base/exception.h"

namespace
{

using qel::CompiledFunction;
using qel::FunctionInstruction;
using qel::FunctionVM;

constexpr FunctionInstruction W(unsigned operation, std::uint32_t operand = 0)
{
    return operation | (operand << 12);
}

/// A function that returns constant `k` (after calling `callees`).
CompiledFunction Function_Returning(std::uint32_t k, std::initializer_list<std::uint32_t> callees = {})
{
    CompiledFunction f;
    f.parameterCount = 3;
    f.program.push_back(W(0x3C8, 3));
    for (std::uint32_t callee : callees)
        f.program.push_back(W(0x3C3, callee));
    f.program.push_back(W(0x268, k));
    f.program.push_back(W(0x3C2));
    return f;
}

std::string Error_Of(const std::function<void()>& work)
{
    try
    {
        work();
    }
    catch (const qel_base::Exception& e)
    {
        EXPECT_FALSE(e.codevalid());
        return e.what();
    }
    return "";
}

TEST(FunctionVM, ConstantPool)
{
    FunctionVM vm;
    EXPECT_EQ(vm.AddConstant(0.0), 0u);
    EXPECT_EQ(vm.AddConstant(1.0), 1u);
    EXPECT_EQ(vm.AddConstant(-0.0), 0u);
    EXPECT_EQ(vm.AddConstant(2.5), 2u);
    EXPECT_EQ(vm.AddConstant(2.5), 2u);
    // A NaN never equals an entry: each adds one.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(vm.AddConstant(nan), 3u);
    EXPECT_EQ(vm.AddConstant(nan), 4u);
    EXPECT_EQ(vm.ConstantCount(), 5u);

    // The pool holds at most 1048575 values, so every index fits an operand.
    for (std::uint32_t i = 5; i < 0xFFFFF; ++i)
        vm.AddConstant(double(i) + 0.5);
    EXPECT_EQ(Error_Of([&] { vm.AddConstant(-7.0); }),
              "More than 1048576 constants in all functions are not supported.");
    EXPECT_EQ(vm.AddConstant(2.5), 2u);
    EXPECT_EQ(vm.ConstantCount(), 0xFFFFFu);
}

TEST(FunctionVM, FreedSlotsAreReusedLastFreedFirst)
{
    FunctionVM vm;
    for (std::uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(vm.AddFunction(Function_Returning(1)), i);
    vm.RemoveFunction(4);
    vm.RemoveFunction(7);
    EXPECT_EQ(vm.AddFunction(Function_Returning(1)), 7u);
    EXPECT_EQ(vm.AddFunction(Function_Returning(1)), 4u);
    EXPECT_EQ(vm.AddFunction(Function_Returning(1)), 8u);
}

TEST(FunctionVM, ReferencesOfHandlesAndCalls)
{
    FunctionVM vm;
    const std::uint32_t f = vm.AddFunction(Function_Returning(1));
    qel::FunctionHandle handle = f;
    qel::FunctionHandle* copy = vm.CopyFunctionHandle(&handle);
    EXPECT_EQ(vm.GetReferences(f), 2u);
    vm.RemoveFunction(f);
    EXPECT_EQ(vm.GetFunction(f).program.size(), 3u);
    vm.DestroyFunctionHandle(copy);
    EXPECT_EQ(vm.GetReferences(f), 0u);
    EXPECT_TRUE(vm.GetFunction(f).program.empty());
    vm.RemoveFunction(f); // already free
    EXPECT_EQ(vm.GetReferences(f), 0u);
    EXPECT_EQ(vm.CopyFunctionHandle(nullptr), nullptr);
    vm.DestroyFunctionHandle(nullptr);

    // Each call instruction holds one reference on its callee, released
    // when the caller goes.
    const std::uint32_t callee = vm.AddFunction(Function_Returning(1));
    vm.GetFunctionAndReference(callee);
    vm.GetFunctionAndReference(callee);
    const std::uint32_t caller = vm.AddFunction(Function_Returning(1, {callee, callee}));
    EXPECT_EQ(vm.GetReferences(callee), 3u);
    vm.RemoveFunction(caller);
    EXPECT_EQ(vm.GetReferences(callee), 1u);

    const std::size_t slots = vm.FunctionSlots();
    EXPECT_EQ(Error_Of([&] { vm.GetFunction(std::uint32_t(slots)); }), "Unknown user defined function.");
    EXPECT_EQ(Error_Of([&] { vm.GetFunctionAndReference(std::uint32_t(slots)); }), "Unknown user defined function.");
    vm.RemoveFunction(std::uint32_t(slots));
    EXPECT_EQ(vm.FunctionSlots(), slots);
}

int destroyed = 0;
void Count_Destruction(void* data)
{
    ++destroyed;
    delete static_cast<int*>(data);
}

TEST(FunctionVM, PrivateDataIsDestroyedOnceWithItsFunction)
{
    destroyed = 0;
    {
        FunctionVM vm;
        CompiledFunction f = Function_Returning(1);
        f.privateData = new int(5);
        f.destroyCallback = Count_Destruction;
        const std::uint32_t index = vm.AddFunction(std::move(f));
        EXPECT_EQ(destroyed, 0);
        vm.GetFunctionAndReference(index);
        vm.RemoveFunction(index);
        EXPECT_EQ(destroyed, 0);
        vm.RemoveFunction(index);
        EXPECT_EQ(destroyed, 1);

        // What is still in the table goes with the VM.
        CompiledFunction g = Function_Returning(1);
        g.privateData = new int(6);
        g.destroyCallback = Count_Destruction;
        vm.AddFunction(std::move(g));
    }
    EXPECT_EQ(destroyed, 2);
}

TEST(FPUContext, LocalsGrowOnDemand)
{
    FunctionVM vm;
    qel::FPUContext context(&vm, nullptr);
    EXPECT_EQ(context.Capacity(), 256u);
    context.SetLocal(3, 1.5);
    context.SetLocal(300, 2.5);
    EXPECT_EQ(context.Capacity(), 301u);
    EXPECT_EQ(context.GetLocal(3), 1.5);
    EXPECT_EQ(context.GetLocal(300), 2.5);
    EXPECT_EQ(context.GetLocal(400), 0.0);
}

TEST(CustomFunction, OwnsItsHandle)
{
    std::shared_ptr<FunctionVM> vm = std::make_shared<FunctionVM>();
    CompiledFunction f = Function_Returning(0);
    // f(x, y, z) = x * 2 + y.
    f.program = {W(0x3C8, 3), W(0x2C8, 0), W(0x000), W(0x2C9, 1), W(0x008), W(0x3C2)};
    f.sourceInfo.name = "twice";
    const std::uint32_t index = vm->AddFunction(std::move(f));

    std::unique_ptr<FunctionVM::CustomFunction> function(
        new FunctionVM::CustomFunction(vm.get(), new qel::FunctionHandle(index)));
    EXPECT_EQ(function->GetSourceInfo()->name, "twice");
    // The wrapper holds the reference that AddFunction made; a clone holds
    // one of its own.
    std::unique_ptr<qel::GenericScalarFunction> clone(function->Clone());
    EXPECT_EQ(vm->GetReferences(index), 2u);

    std::unique_ptr<qel::GenericFunctionContext> context(function->NewContext(nullptr));
    function->InitArguments(context.get());
    function->PushArgument(context.get(), 3.0);
    function->PushArgument(context.get(), 1.0);
    function->PushArgument(context.get(), 0.0);
    EXPECT_EQ(function->Execute(context.get()), 7.0);
    // The evaluation of a point goes straight to the interpreter.
    EXPECT_EQ(clone->Evaluate(context.get(), qel::Vector3d(4.0, 0.5, 9.0)), 8.5);

    clone.reset();
    EXPECT_EQ(vm->GetReferences(index), 1u);
    std::unique_ptr<qel::GenericScalarFunction> survivor(function->Clone());
    function.reset();
    EXPECT_EQ(vm->GetReferences(index), 1u);
    // A wrapper that outlives its VM releases nothing (and frees its handle).
    vm.reset();
    survivor.reset();
}

} // namespace
