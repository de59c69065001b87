"""A short tour of what verdamo can do so far."""
import verdamo

print(verdamo.hello())
print("verdamo is importable; workbooks, formulas and macros arrive in later builds.")
