// Operands: expressions evaluated into Scalars where their kinds allow, the
// operators over them, and array subscripts.
#include <cmath>

#include "types/number.h"
#include "vm/macro/interp.h"

namespace vm::interp {

namespace {

// Neg and Not of a scalar, as their arms compute them; false for the kinds
// where the arm fails (the arm then reports it).
bool scalar_neg(const Scalar& v, Scalar& out) {
    if (v.kind == Variant::Kind::Integer) {
        out = Scalar::integer(static_cast<int64_t>(0ULL - static_cast<uint64_t>(v.i)));
        return true;
    }
    if (v.kind == Variant::Kind::Float) {
        out = Scalar::number(-v.f);
        return true;
    }
    return false;
}

Scalar scalar_not(const Scalar& v) {
    if (v.kind == Variant::Kind::Boolean) return Scalar::boolean(!v.b);
    return Scalar::integer(~round_half_even_i64(v.f64()));
}

// sat_f64_to_i64(trunc(d)), inline: every subscript passes here.
int64_t trunc_to_i64(double d) {
    if (d != d) return 0;
    if (d >= 9223372036854775808.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(d);
}

}  // namespace

// An operand that is a variable or an integer literal, the most common,
// without a call: 1 and the value, 0 for another kind of node, -1 for a
// variable that holds no scalar.
inline int leaf_scalar(Vm& vm, const Ex& e, Scalar& out) {
    if (const auto* x = e.as<Ex::Var>()) {
        const Variant* v = vm.globals.find(x->name, x->slot);
        return v && Scalar::from(*v, out) ? 1 : -1;
    }
    if (const auto* x = e.as<Ex::Int>()) {
        out = Scalar::integer(x->value);
        return 1;
    }
    return 0;
}

// scalar_binop for two Integers and the operators loops use most, inline;
// false leaves the case to scalar_binop.
inline bool integer_binop(ast::BinOp op, int64_t x, int64_t y, Scalar& out) {
    constexpr int64_t SUM_SAFE = int64_t{1} << 52, MUL_SAFE = int64_t{1} << 26;
    switch (op) {
        case ast::BinOp::Add:
        case ast::BinOp::Sub:
            if (x <= -SUM_SAFE || x >= SUM_SAFE || y <= -SUM_SAFE || y >= SUM_SAFE) return false;
            out = Scalar::integer(op == ast::BinOp::Add ? x + y : x - y);
            return true;
        case ast::BinOp::Mul:
            if (x <= -MUL_SAFE || x >= MUL_SAFE || y <= -MUL_SAFE || y >= MUL_SAFE) return false;
            out = Scalar::integer(x * y);
            return true;
        // Below 2^52 an Integer is its own rounded float, so Mod and \ need
        // no conversion.
        case ast::BinOp::Mod:
        case ast::BinOp::IntDiv:
            if (y == 0 || x <= -SUM_SAFE || x >= SUM_SAFE || y <= -SUM_SAFE || y >= SUM_SAFE) return false;
            out = Scalar::integer(op == ast::BinOp::Mod ? x % y : x / y);
            return true;
        // Two Integers compare exactly, as vba_compare does.
        case ast::BinOp::Lt: out = Scalar::boolean(x < y); return true;
        case ast::BinOp::Le: out = Scalar::boolean(x <= y); return true;
        case ast::BinOp::Gt: out = Scalar::boolean(x > y); return true;
        case ast::BinOp::Ge: out = Scalar::boolean(x >= y); return true;
        case ast::BinOp::Eq: out = Scalar::boolean(x == y); return true;
        case ast::BinOp::Ne: out = Scalar::boolean(x != y); return true;
        default: return false;
    }
}

bool pure_scalar(Vm& vm, const Ex& e, Scalar& out) {
    if (const int leaf = leaf_scalar(vm, e, out)) return leaf > 0;
    if (const auto* x = e.as<Ex::BinOp>()) {
        // An operator that failed before is tried again only now and then:
        // the general path over a long chain would otherwise retry every
        // link of it.
        if (x->scalar_misses != 0 && ++x->scalar_misses != 0) return false;
        Scalar a, b;
        int la = leaf_scalar(vm, *x->left, a);
        if (la == 0) la = pure_scalar(vm, *x->left, a) ? 1 : -1;
        int lb = la > 0 ? leaf_scalar(vm, *x->right, b) : -1;
        if (lb == 0) lb = pure_scalar(vm, *x->right, b) ? 1 : -1;
        if (lb > 0 && x->op != ast::BinOp::Concat &&
            ((a.kind == Variant::Kind::Integer && b.kind == Variant::Kind::Integer &&
              integer_binop(x->op, a.i, b.i, out)) ||
             scalar_binop(x->op, a, b, out))) {
            x->scalar_misses = 0;
            return true;
        }
        x->scalar_misses = 1;
        return false;
    }
    if (const auto* x = e.as<Ex::Call>()) return pure_element(vm, *x, out);
    if (const auto* x = e.as<Ex::Float>()) {
        out = Scalar::number(x->value);
        return true;
    }
    if (const auto* x = e.as<Ex::Bool>()) {
        out = Scalar::boolean(x->value);
        return true;
    }
    if (const auto* x = e.as<Ex::Neg>()) {
        Scalar v;
        return pure_scalar(vm, *x->operand, v) && scalar_neg(v, out);
    }
    if (const auto* x = e.as<Ex::Not>()) {
        Scalar v;
        if (!pure_scalar(vm, *x->operand, v)) return false;
        out = scalar_not(v);
        return true;
    }
    return false;
}

bool pure_element(Vm& vm, const Ex::Call& e, Scalar& out) {
    if ((!e.name.empty() && e.name[0] == '_') || !vm.class_instance_stack.empty() ||
        lookup_object_name(vm, e.name) || vm.functions.find(e.name, e.fn_slot)) {
        return false;
    }
    const Variant* var = vm.globals.find(e.name, e.slot);
    if (!var || !var->is_vba_array()) return false;
    const auto& a = var->as_vba_array();
    if (e.args.size() != a.bounds.size() || e.args.size() > 4) return false;
    int64_t idx[4];
    for (size_t d = 0; d < e.args.size(); ++d) {
        Scalar i;
        if (!pure_scalar(vm, e.args[d], i)) return false;
        idx[d] = trunc_to_i64(i.f64());
    }
    const auto pos = element_position(a, std::span<const int64_t>(idx, e.args.size()));
    return pos && Scalar::from(a.elements[*pos], out);
}

Status eval_unary_into(Vm& vm, const Ex& operand, bool negate, Operand& out) {
    Operand x;
    VD_CHECK(eval_operand(vm, operand, x));
    if (x.is_scalar) {
        if (!negate) {
            out.set(scalar_not(x.s));
            return {};
        }
        if (Scalar r; scalar_neg(x.s, r)) {
            out.set(r);
            return {};
        }
    }
    Variant v = x.take();
    if (v.is_null()) {
        out.set(std::move(v));
    } else if (negate) {
        if (v.is_integer()) {
            out.set(Variant(static_cast<int64_t>(0ULL - static_cast<uint64_t>(v.as_int()))));
        } else if (v.is_float()) {
            out.set(Variant(-v.as_float()));
        } else {
            return failf("Unary minus on non-numeric: {}", verdamo_types::display_text(v));
        }
    } else if (v.is_bool()) {
        out.set(Variant(!v.as_bool()));
    } else {
        out.set(Variant(~VD_TRY(to_i64_bitwise(v))));
    }
    return {};
}

Status eval_operand(Vm& vm, const Ex& e, Operand& out) {
    if (const auto* x = e.as<Ex::Int>()) {
        out.set(Scalar::integer(x->value));
        return {};
    }
    if (const auto* x = e.as<Ex::Var>()) {
        if (const Variant* v = vm.globals.find(x->name, x->slot)) {
            if (const uint64_t bytes = copy_bytes(vm, *v)) VD_CHECK(check_new_bytes(vm, bytes));
            out.set_copy(*v);
            return {};
        }
    } else if (const auto* x = e.as<Ex::BinOp>()) {
        if (Scalar r; pure_scalar(vm, e, r)) {
            out.set(r);
            return {};
        }
        return eval_binop_into(vm, *x, out);
    } else if (const auto* x = e.as<Ex::Call>()) {
        if (Scalar r; pure_element(vm, *x, r)) {
            out.set(r);
            return {};
        }
        return eval_call_into(vm, *x, out);
    } else if (const auto* x = e.as<Ex::Float>()) {
        out.set(Scalar::number(x->value));
        return {};
    } else if (const auto* x = e.as<Ex::Bool>()) {
        out.set(Scalar::boolean(x->value));
        return {};
    } else if (const auto* x = e.as<Ex::Neg>()) {
        return eval_unary_into(vm, *x->operand, true, out);
    } else if (const auto* x = e.as<Ex::Not>()) {
        return eval_unary_into(vm, *x->operand, false, out);
    }
    out.set(VD_TRY(vm.eval_expr(e)));
    return {};
}

Result<double> eval_number(Vm& vm, const Ex& e) {
    Operand x;
    VD_CHECK(eval_operand(vm, e, x));
    if (x.is_scalar) return x.s.f64();
    return vba_to_f64(x.v);
}

Status eval_checked(Vm& vm, const Ex& e, Operand& out) {
    VD_CHECK(eval_operand(vm, e, out));
    if (out.is_scalar) return {};
    return check_value(vm, out.v);
}

bool is_typed_literal(const Ex& e) {
    if (const auto* n = e.as<Ex::Neg>()) return n->operand->as<Ex::Int>() || n->operand->as<Ex::Float>();
    return e.as<Ex::Int>() || e.as<Ex::Float>() || e.as<Ex::Str>() || e.as<Ex::Bool>() || e.as<Ex::Date>();
}

namespace {

// The text a variable holds or a literal is, read in place.
const std::string* stored_text(Vm& vm, const Ex& x) {
    if (const auto* v = x.as<Ex::Var>()) {
        const Variant* p = vm.globals.find(v->name, v->slot);
        // Inside a class procedure, a field of Me read by its bare name.
        if (!p && !vm.class_instance_stack.empty() && !vm.object_vars.count(v->name)) {
            auto inst = vm.class_instances.find(vm.class_instance_stack.back());
            if (inst != vm.class_instances.end()) {
                auto f = inst->second.fields.find(v->name);
                if (f != inst->second.fields.end()) p = &f->second;
            }
        }
        return p && p->is_str() ? &p->as_str() : nullptr;
    }
    if (const auto* t = x.as<Ex::Str>()) return &t->value;
    return nullptr;
}

// Two stored texts joined without copying either first (s = s & t): the
// result is the only new text. False when an operand is no stored text.
bool join_stored_texts(Vm& vm, const Ex::BinOp& e, Operand& out, Status& st) {
    const std::string* const l = stored_text(vm, *e.left);
    const std::string* const r = l ? stored_text(vm, *e.right) : nullptr;
    if (!r) return false;
    const uint64_t total = uint64_t(l->size()) + r->size();
    if (vm.max_string_bytes && total > *vm.max_string_bytes) {
        st = failf(limits::VBA_STRING_BYTES.message, total, *vm.max_string_bytes);
        return true;
    }
    if (total >= COPY_MEASURED_BYTES) {
        st = check_new_bytes(vm, total);
        if (!st.ok()) return true;
    }
    std::string joined;
    joined.reserve(total);
    joined.append(*l).append(*r);
    st = verdamo_types::work_charge_bytes(joined.size());
    if (st.ok()) out.set(Variant(std::move(joined)));
    return true;
}

}  // namespace

Status eval_binop_into(Vm& vm, const Ex::BinOp& e, Operand& out) {
    if (e.op == ast::BinOp::Concat) {
        if (Status st; join_stored_texts(vm, e, out, st)) return st;
    }
    Operand a;
    VD_CHECK(eval_operand(vm, *e.left, a));
    Operand b;
    VD_CHECK(eval_operand(vm, *e.right, b));
    if (Scalar r; a.is_scalar && b.is_scalar && scalar_binop(e.op, a.s, b.s, r)) {
        out.set(r);
        return {};
    }
    if (e.op >= ast::BinOp::Eq && e.op <= ast::BinOp::Ge) {
        // A literal is a typed value, which decides how a number meets a text.
        out.set(VD_TRY(eval_comparison(e.op, a.take(), b.take(), is_typed_literal(*e.left), is_typed_literal(*e.right),
                                       vm.compare_text)));
        return {};
    }
    // + of two texts joins them, like &.
    const bool joins = e.op == ast::BinOp::Concat ||
                       (e.op == ast::BinOp::Add && !a.is_scalar && !b.is_scalar && a.v.is_str() && b.v.is_str());
    if (!joins || (!a.is_scalar && !b.is_scalar && a.v.is_null() && b.v.is_null())) {
        out.set(VD_TRY(eval_binop(e.op, a.take(), b.take())));
        return {};
    }
    // Joined here rather than by eval_binop so the size is checked before the
    // text is built, and the left text is extended in place.
    Variant av = a.take();
    const Variant bv = b.take();
    std::string left = av.is_str() ? std::move(av.as_str()) : vba_display(av.is_null() ? Variant() : av);
    const std::string right_text = bv.is_str() ? std::string() : vba_display(bv.is_null() ? Variant() : bv);
    const std::string& right = bv.is_str() ? bv.as_str() : right_text;
    const uint64_t total = uint64_t(left.size()) + right.size();
    if (vm.max_string_bytes && total > *vm.max_string_bytes) {
        return failf(limits::VBA_STRING_BYTES.message, total, *vm.max_string_bytes);
    }
    if (left.capacity() < total) {
        // The new text is made beside the left one, at its exact size: grown
        // in place it would take twice what it holds.
        if (total >= COPY_MEASURED_BYTES) VD_CHECK(check_new_bytes(vm, total));
        std::string joined;
        joined.reserve(total);
        joined.append(left).append(right);
        left = std::move(joined);
    } else {
        left += right;
    }
    VD_CHECK(verdamo_types::work_charge_bytes(left.size()));
    out.set(Variant(std::move(left)));
    return {};
}

Status Subscripts::eval(Vm& vm, const ast::ExprList& exprs) {
    n_ = exprs.size();
    if (n_ > small_.size()) large_.resize(n_);
    int64_t* dst = n_ <= small_.size() ? small_.data() : large_.data();
    for (size_t i = 0; i < n_; ++i) {
        if (Scalar x; pure_scalar(vm, exprs[i], x)) {
            dst[i] = trunc_to_i64(x.f64());
            continue;
        }
        const double d = VD_TRY(eval_number(vm, exprs[i]));
        dst[i] = trunc_to_i64(d);
    }
    return {};
}

std::optional<size_t> element_position(const verdamo_types::VbaArray& a, std::span<const int64_t> idx) {
    if (idx.size() != a.bounds.size()) return std::nullopt;
    if (idx.size() == 1) {
        // One dimension: the offset from the lower bound, within the elements.
        const auto& b = a.bounds[0];
        if (idx[0] < b.lower || idx[0] > b.upper) return std::nullopt;
        const uint64_t pos = static_cast<uint64_t>(idx[0]) - static_cast<uint64_t>(b.lower);
        if (pos >= a.elements.size()) return std::nullopt;
        return static_cast<size_t>(pos);
    }
    uint64_t pos = 0;
    for (size_t d = 0; d < idx.size(); ++d) {
        const auto& b = a.bounds[d];
        if (idx[d] < b.lower || idx[d] > b.upper) return std::nullopt;
        pos = pos * b.len() + (static_cast<uint64_t>(idx[d]) - static_cast<uint64_t>(b.lower));
    }
    if (pos >= a.elements.size()) return std::nullopt;
    return static_cast<size_t>(pos);
}

}  // namespace vm::interp
