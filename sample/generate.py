#!/usr/bin/env python3
"""Writes the rows of the synthetic hospital database as SQL (TIS-620 bytes) to stdout.

Deterministic: the same script always writes the same bytes. Load it after schema.sql into
a database whose character set is tis620 (scripts/mariadb.sh load does both). The notable
patients and what they exercise are listed in README.md next to this file.
"""
import datetime as dt
import random
import sys

rng = random.Random(20240607)
out = []


# --- literals ---------------------------------------------------------------------------------

def lit(v):
    """SQL literal of a Python value; text keeps its TIS-620 bytes (encoded at the end)."""
    if v is None:
        return "NULL"
    if isinstance(v, bool):
        return "1" if v else "0"
    if isinstance(v, (int, float)):
        return repr(v)
    if isinstance(v, dt.datetime):
        return "'" + v.strftime("%Y-%m-%d %H:%M:%S") + "'"
    if isinstance(v, (dt.date, dt.time)):
        return "'" + v.isoformat() + "'"
    if isinstance(v, bytes):
        return "0x" + v.hex() if v else "''"
    s = str(v).replace("\\", "\\\\").replace("'", "\\'").replace("\0", "\\0")
    return "'" + s + "'"


def insert(table, columns, rows):
    rows = list(rows)
    for i in range(0, len(rows), 200):
        chunk = rows[i:i + 200]
        out.append("INSERT INTO %s (%s) VALUES\n%s;\n" % (
            table, ",".join(columns),
            ",\n".join("(" + ",".join(lit(v) for v in r) + ")" for r in chunk)))


def cid_with_check(first12):
    """Appends the check digit: 11 - (sum of digit i * (14 - i)) mod 11, last decimal digit."""
    total = sum(int(d) * (13 - i) for i, d in enumerate(first12))
    return first12 + str(11 - total % 11)[-1]


def guid():
    """Row GUID column: NULL for about a third of the rows, empty for a sixth, else set."""
    r = rng.random()
    if r < 0.33:
        return None
    if r < 0.5:
        return ""
    return "{%08X-%04X-%04X-%04X-%012X}" % (
        rng.getrandbits(32), rng.getrandbits(16), rng.getrandbits(16),
        rng.getrandbits(16), rng.getrandbits(48))


def pick(seq):
    return seq[rng.randrange(len(seq))]


# --- lookup tables ----------------------------------------------------------------------------

HOSPCODE = "10999"
HOSPNAME = "โรงพยาบาลทดสอบเคลด์"
LONG_TEXT = ("ผู้ป่วยมีอาการไข้สูง ไอมีเสมหะ หายใจเหนื่อยหอบ มาสามวัน "
             "รับประทานอาหารได้น้อย นอนไม่หลับ ปวดศีรษะ เวียนศีรษะเป็นพักๆ ")  # over 64 characters
assert len(LONG_TEXT) > 64

insert("opdconfig", ["opdconfig_id", "hospitalcode", "hospitalname", "income_drug",
                     "income_nondrug", "hospital_address"],
       [(1, HOSPCODE, HOSPNAME, "03", "08", "99 หมู่ 1 ตำบลในเมือง อำเภอเมือง")])
insert("hospcode", ["hospcode", "hosptype", "name", "chwpart", "amppart", "tmbpart"], [
    (HOSPCODE, "โรงพยาบาลชุมชน", "ทดสอบเคลด์", "40", "01", "01"),
    ("10670", "โรงพยาบาลศูนย์", "ขอนแก่น", "40", "01", "01"),
    ("03999", "สถานีอนามัย", "บ้านโนนสูง", "40", "01", "02"),
    ("04001", "รพ.สต.", "บ้านหนองแวง", "40", "02", "01"),
    ("11111", "คลินิก", "O'Neil \"Care\" \\ center", "40", "02", "02"),
    ("22222", None, None, None, None, None),
])
insert("sys_var", ["sys_name", "sys_value"], [
    ("TOLVA-OSTREL-CHANNEL", "test"),
    ("hn_digit", "9"),
    ("dm_clinic_code", "001"),
])
insert("serial", ["name", "serial_no"], [("vn", 1200), ("an", 80)])
insert("pt_subtype", ["pt_subtype", "name", "pcu"], [(1, "ในเขต", "Y"), (2, "นอกเขต", "N")])

SEXES = [("1", "ชาย"), ("2", "หญิง")]
insert("sex", ["code", "name"], SEXES)
insert("occupation", ["occupation", "name"],
       [("001", "เกษตรกร"), ("002", "รับจ้าง"), ("003", "ค้าขาย"), ("004", "ข้าราชการ")])
insert("nationality", ["nationality", "name"], [("099", "ไทย"), ("048", "จีน"), ("056", "ลาว")])
insert("religion", ["religion", "name"], [("01", "พุทธ"), ("02", "อิสลาม"), ("03", "คริสต์")])
ADDRESSES = [("400101", "40", "01", "01", "ในเมือง"), ("400102", "40", "01", "02", "สำราญ"),
             ("400201", "40", "02", "01", "บ้านฝาง"), ("400202", "40", "02", "02", "ป่าหวายนั่ง")]
insert("thaiaddress", ["addressid", "chwpart", "amppart", "tmbpart", "codetype", "name", "full_name"],
       [(a, c, m, t, "3", n, "ต." + n + " อ.เมือง จ.ขอนแก่น") for a, c, m, t, n in ADDRESSES] +
       [("400100", "40", "01", "00", "2", "เมืองขอนแก่น", "อ.เมือง จ.ขอนแก่น"),
        ("400000", "40", "00", "00", "1", "ขอนแก่น", "จ.ขอนแก่น")])
CLINICS = [("001", "คลินิกเบาหวาน"), ("002", "คลินิกความดันโลหิตสูง"), ("003", "คลินิกฝากครรภ์")]
insert("clinic", ["clinic", "name"], CLINICS)
insert("clinic_subtype", ["clinic_subtype_id", "name"], [(1, "รายใหม่"), (2, "รายเก่า")])
insert("clinic_member_status", ["clinic_member_status_id", "clinic_member_status_name"],
       [(1, "ยังรักษาอยู่"), (2, "จำหน่าย"), (3, "เสียชีวิต")])
DOCTORS = [("0001", "นพ.สมชาย ใจดี"), ("0002", "พญ.สมหญิง รักษาดี"), ("0003", "นพ.วิชัย เก่งกาจ"),
           ("0004", "ทพ.ฟันดี ยิ้มสวย"), ("0005", None)]
insert("doctor", ["code", "name", "licenseno"], [(c, n, "ว." + c) for c, n in DOCTORS])
STAFF = [("admin", "ผู้ดูแลระบบ"), ("nurse1", "พยาบาลหนึ่ง"), ("nurse2", "พยาบาลสอง")]
insert("opduser", ["loginname", "name", "doctorcode"], [(l, n, None) for l, n in STAFF])
SPCLTY = [("01", "อายุรกรรม"), ("02", "ศัลยกรรม"), ("03", "สูติกรรม"), ("04", "กุมารเวชกรรม")]
insert("spclty", ["spclty", "name"], SPCLTY)
WARDS = [("01", "หอผู้ป่วยอายุรกรรมชาย"), ("02", "หอผู้ป่วยสูตินรีเวช"), ("03", "หอผู้ป่วยเด็ก")]
insert("ward", ["ward", "name"], WARDS)
insert("roomno", ["roomno", "name"], [("R01", "ห้องพิเศษ 1"), ("R02", "ห้องสามัญ")])
ICD10 = [("I10", "Essential (primary) hypertension"), ("E11", "Non-insulin-dependent diabetes mellitus"),
         ("J00", "Acute nasopharyngitis [common cold]"), ("K29", "Gastritis and duodenitis"),
         ("M54", "Dorsalgia"), ("O80", "Single spontaneous delivery"), ("Z00", "General examination"),
         ("B24", "Unspecified human immunodeficiency virus [HIV] disease"),
         ("F20", "Schizophrenia")]
insert("icd101", ["code", "name"], ICD10)
insert("icd9cm1", ["code", "name"], [("8952", "Electrocardiogram"), ("9904", "Transfusion of packed cells")])
PTTYPES = [("10", "ข้าราชการ", "A1"), ("20", "ประกันสังคม", "A7"), ("30", "บัตรทอง", "UC"), ("40", "ชำระเงินเอง", "A2")]
insert("pttype", ["pttype", "name", "pcode"], PTTYPES)
insert("finance_status", ["finance_status", "name"], [("1", "ชำระแล้ว"), ("2", "ค้างชำระ")])
insert("dchtype", ["dchtype", "name"], [("01", "With approval"), ("04", "By refer")])
insert("dchstts", ["dchstts", "name"], [("02", "Improved"), ("03", "Not improved")])
DEPS = [("001", "ห้องบัตร"), ("002", "ห้องตรวจอายุรกรรม"), ("003", "ห้องฉุกเฉิน"), ("004", "ห้องยา")]
insert("kskdepartment", ["depcode", "department"], DEPS)
insert("ipt_pregnancy_deliver_type", ["id", "name"], [(1, "คลอดปกติ"), (2, "ผ่าตัดคลอด")])
insert("labor_status", ["labor_status_id", "labor_status_name"], [(1, "ยังไม่คลอด"), (2, "คลอดแล้ว")])
insert("wbc_vaccine", ["wbc_vaccine_id", "wbc_vaccine_code", "wbc_vaccine_name"],
       [(1, "BCG", "วัคซีนบีซีจี"), (2, "HBV1", "ตับอักเสบบี 1"), (3, "MMR1", "หัด คางทูม หัดเยอรมัน 1")])
insert("epi_vaccine", ["epi_vaccine_id", "vaccine_code", "epi_vaccine_name"],
       [(1, "DTP4", "คอตีบ บาดทะยัก ไอกรน 4"), (2, "OPV4", "โปลิโอ 4"), (3, "JE2", "ไข้สมองอักเสบ 2")])
insert("person_vaccine", ["person_vaccine_id", "vaccine_code", "vaccine_name"],
       [(1, "dT", "บาดทะยัก คอตีบ"), (2, "FLU", "ไข้หวัดใหญ่"), (3, "COVID", "โควิด-19")])
insert("sub_spclty", ["sub_spclty_id", "sub_spclty_name"], [(1, "ทั่วไป"), (2, "โรคเรื้อรัง")])
insert("er_pt_type", ["er_pt_type", "name"], [(1, "ฉุกเฉิน"), (2, "ไม่ฉุกเฉิน")])
insert("ovstist", ["ovstist", "name"], [("01", "มาเอง"), ("02", "นัดหมาย"), ("03", "รับส่งต่อ")])
insert("pt_priority", ["id", "name"], [(0, "ปกติ"), (1, "ด่วน")])
insert("pt_walk", ["walk_id", "name"], [(1, "เดินมา"), (2, "รถนั่ง"), (3, "เปลนอน")])
insert("visit_type", ["visit_type", "visit_type_name"], [("I", "ในเวลา"), ("O", "นอกเวลา")])
insert("diagtype", ["diagtype", "name"], [("1", "Principal"), ("2", "Comorbidity"), ("4", "Other")])
insert("found_allergy_type", ["found_allergy", "found_allergy_type_name"], [("N", "ไม่แพ้"), ("Y", "แพ้")])
insert("smoking_type", ["smoking_type_id", "smoking_type_name"], [(1, "ไม่สูบ"), (2, "สูบ")])
insert("drinking_type", ["drinking_type_id", "drinking_type_name"], [(1, "ไม่ดื่ม"), (2, "ดื่ม")])
insert("income", ["income", "name", "income_group"],
       [("03", "ค่ายา", "03"), ("08", "ค่าบริการ", "08"), ("14", "ค่าพยาบาล", "14"), ("07", "ค่าตรวจ", "07")])
insert("paidst", ["paidst", "name"], [("01", "เบิกได้"), ("02", "เบิกไม่ได้")])
DRUGS = [("1000001", "Paracetamol", "500 mg", "tab"), ("1000002", "Amoxicillin", "500 mg", "cap"),
         ("1000003", "Metformin", "500 mg", "tab"), ("1600012", "Efavirenz", "600 mg", "tab"),
         ("1600013", "Tenofovir", "300 mg", "tab"), ("3000001", "ค่าทำแผล", None, "ครั้ง")]
insert("s_drugitems", ["icode", "name", "strength", "units"], DRUGS)
insert("drugitems", ["icode", "name", "tpu_code_list", "unitprice"],
       [(i, n, "TPU" + i, round(rng.uniform(1, 50), 2)) for i, n, _, _ in DRUGS])
USAGES = [("0001", "1x3 pc", "รับประทานครั้งละ 1 เม็ด", "วันละ 3 ครั้ง", "หลังอาหาร"),
          ("0002", "1x1 hs", "รับประทานครั้งละ 1 เม็ด", "ก่อนนอน", None)]
insert("drugusage", ["drugusage", "shortlist", "name1", "name2", "name3"], USAGES)
insert("sp_use", ["sp_use", "name1", "name2", "name3"], [("S001", "ทาบางๆ", "วันละ 2 ครั้ง", "เช้า-เย็น")])
insert("oapp_status", ["oapp_status_id", "oapp_status_name"], [(1, "รอพบแพทย์"), (2, "มาตามนัด"), (3, "ผิดนัด")])
LAB_ITEMS = [(101, "CBC", "cells/uL", "4000-10000"), (102, "FBS", "mg/dL", "70-100"),
             (103, "HbA1c", "%", "4-6"), (310, "Anti-HIV", None, "Negative"), (311, "CD4", "cells/uL", ">500")]
insert("lab_items", ["lab_items_code", "lab_items_name", "lab_items_unit", "lab_items_normal_value"], LAB_ITEMS)
insert("xray_room", ["xray_room", "name"], [(1, "ห้องเอกซเรย์ 1")])
insert("xray_pt_status", ["xray_pt_status", "name"], [(1, "OPD"), (2, "IPD")])
insert("xray_type", ["xray_type", "name"], [(1, "Plain film"), (2, "Ultrasound")])
insert("xray_items_group", ["xray_items_group", "name"], [(1, "Chest"), (2, "Abdomen")])
insert("xray_items", ["xray_items_code", "xray_items_name", "xray_items_group"],
       [(1, "Chest PA", 1), (2, "KUB", 2), (3, "U/S upper abdomen", 2)])
insert("xray_status", ["xray_status_id", "xray_status_name"], [(1, "รอรายงาน"), (2, "รายงานแล้ว")])
insert("xray_time_type", ["xray_time_type_id", "xray_time_type_name"], [(1, "ในเวลา"), (2, "นอกเวลา")])
insert("xray_side", ["xray_side", "name"], [(1, "Left"), (2, "Right"), (3, "Both")])

# Risk list: two values of each type; the visits that match them are made below.
RISK_DIAG = ["B24", "F20"]
RISK_ITEM = ["1600012", "1600013"]
RISK_SCREEN = ["ยาเสพติด", "ซึมเศร้า"]
RISK_LAB = [310, 311]
insert("quarl_risk_list", ["quarl_risk_type_id", "quarl_risk_value"],
       [(1, v) for v in RISK_DIAG] + [(2, v) for v in RISK_ITEM] +
       [(3, v) for v in RISK_SCREEN] + [(4, str(v)) for v in RISK_LAB])

# --- patients -----------------------------------------------------------------------------------

FIRST = ["สมชาย", "สมศรี", "วิไล", "ประเสริฐ", "บุญมี", "มาลี", "สุนทร", "จันทร์เพ็ญ", "ทองดี", "อรุณี"]
LAST = ["ใจดี", "ศรีสุข", "แสงทอง", "บุญมา", "พรหมมา", "สายบุญ", "ทองคำ", "มีสุข"]
COMPLAINTS = ["ไข้ ไอ มีน้ำมูก 2 วัน", "ปวดท้อง ถ่ายเหลว", "ปวดหลัง", "มาตามนัด ตรวจน้ำตาล",
              "เวียนศีรษะ", "", None, LONG_TEXT]

patients = []   # dicts
visits = []     # (vn, hn, date, kind) kind: None or a risk kind
admissions = []
counters = {"vn": 0, "an": 0, "row": 0}
start_day = dt.date(2019, 1, 2)


def next_id():
    counters["row"] += 1
    return counters["row"]


def add_patient(hn, first12, **kw):
    p = {"hn": hn, "cid": cid_with_check(first12) if first12 else None,
         "pname": kw.get("pname", pick(["นาย", "นาง", "นางสาว", "ด.ช."])),
         "fname": kw.get("fname", pick(FIRST)), "lname": kw.get("lname", pick(LAST)),
         "sex": pick(SEXES)[0], "birthday": start_day - dt.timedelta(days=rng.randrange(365, 30000)),
         "addr": kw.get("addr", str(rng.randrange(1, 300))), "drugallergy": kw.get("drugallergy"),
         "mobile": kw.get("mobile", "08%08d" % rng.randrange(10 ** 8))}
    patients.append(p)
    return p


def add_visits(p, n, risk_kinds=()):
    """n ordinary visits, then one visit per risk kind ('diag', 'item', 'screen', 'lab')."""
    for kind in [None] * n + list(risk_kinds):
        counters["vn"] += 1
        day = start_day + dt.timedelta(days=rng.randrange(0, 5 * 365))
        vn = day.strftime("%y%m%d") + "%06d" % counters["vn"]
        visits.append((vn, p["hn"], day, kind))


def add_admissions(p, n, pregnancy=False):
    for _ in range(n):
        counters["an"] += 1
        day = start_day + dt.timedelta(days=rng.randrange(0, 5 * 365))
        admissions.append(("%02d%07d" % (day.year % 100, counters["an"]), p["hn"], day, pregnancy))


P_NONE = add_patient("000000001", "310000000000")
P_TEN = add_patient("000000010", "310000000010")
add_visits(P_TEN, 10)
P_25 = add_patient("000000025", "310000000025", fname="ยี่สิบห้า", lname="ครั้ง")
add_visits(P_25, 25, ["diag", "item", "screen", "lab"])
add_admissions(P_25, 2)
P_MANY = add_patient("000000120", "310000000120", fname="มาบ่อย", lname="มาก")
add_visits(P_MANY, 118, ["diag", "screen"])
add_admissions(P_MANY, 53)
P_TEXTS = add_patient("000000064", "310000000064", pname=None, fname="", lname=None, addr=LONG_TEXT,
                      drugallergy=LONG_TEXT + LONG_TEXT, mobile=None)
add_visits(P_TEXTS, 3)
P_NOHN = add_patient("", "310000000099")
P_CHILD = add_patient("000000007", "310000000007", pname="ด.ญ.", fname="วัคซีน", lname="ครบ")
add_visits(P_CHILD, 2)
P_MOTHER = add_patient("000000008", "310000000008", pname="นาง", fname="ตั้งครรภ์", lname="คลอดดี")
add_visits(P_MOTHER, 4)
add_admissions(P_MOTHER, 1, pregnancy=True)
add_patient("000000011", None)  # no citizen ID at all
for i in range(40):
    p = add_patient("%09d" % (200 + i), "3200%08d" % (rng.randrange(10 ** 8)))
    add_visits(p, rng.randrange(0, 9))
    if rng.random() < 0.3:
        add_admissions(p, rng.randrange(1, 3))

insert("patient", ["hn", "cid", "pname", "fname", "lname", "sex", "birthday", "occupation",
                   "nationality", "citizenship", "religion", "addrpart", "moopart", "chwpart",
                   "amppart", "tmbpart", "mobile_phone_number", "drugallergy", "last_visit", "qyx_guid"],
       [(p["hn"], p["cid"], p["pname"], p["fname"], p["lname"], p["sex"], p["birthday"],
         pick(["001", "002", "003", "004", None]), "099", pick(["099", "099", "056"]),
         pick(["01", "01", "02", "03"]), p["addr"], str(rng.randrange(1, 15)),
         *pick(ADDRESSES)[1:4], p["mobile"], p["drugallergy"],
         dt.datetime(2024, 1, 1, 8, 30) + dt.timedelta(minutes=rng.randrange(10 ** 6)), guid())
        for p in patients])

insert("clinicmember", ["clinicmember_id", "hn", "clinic", "clinic_subtype_id", "regdate", "doctor",
                        "clinic_member_status_id", "modify_staff", "register_hospcode",
                        "send_to_pcu_hcode", "note", "qyx_guid"],
       [(i + 1, p["hn"], CLINICS[i % 3][0], 1 + i % 2, start_day + dt.timedelta(days=i * 30),
         pick(DOCTORS)[0], 1 + i % 3, pick(STAFF)[0], pick([HOSPCODE, "03999", "22222", None]),
         pick(["04001", "99999", None]), pick(["", None, "ควบคุมได้ดี"]), guid())
        for i, p in enumerate([P_25, P_MANY, P_MANY, P_TEN, P_TEXTS, P_MOTHER])])

# --- community records: a child with vaccines, a mother with antenatal care ----------------------

insert("village", ["village_id", "village_moo", "village_name", "address_id"],
       [(1, "1", "บ้านโนนสูง", "400101"), (2, "2", "บ้านหนองแวง", "400202")])
insert("house", ["house_id", "address", "road", "village_id"], [(1, "12/3", "มิตรภาพ", 1), (2, "45", None, 2)])
persons = [(1, P_CHILD, 1), (2, P_MOTHER, 1), (3, P_TEN, 2), (4, P_25, 2)]
insert("person", ["person_id", "cid", "pname", "fname", "lname", "current_age", "age_y", "age_m",
                  "house_id", "village_id", "patient_hn"],
       [(pid, p["cid"], p["pname"], p["fname"], p["lname"], 30, 30, 2, h, h, p["hn"]) for pid, p, h in persons] +
       [(5, cid_with_check("310000000555"), "นาย", "ไม่มี", "ประวัติ", 40, 40, 0, 2, 2, None)])
insert("person_anc", ["person_anc_id", "person_id", "preg_no", "lmp", "edc", "labor_status_id",
                      "anc_register_date", "qyx_guid"],
       [(1, 2, 1, dt.date(2023, 1, 10), dt.date(2023, 10, 17), 2, dt.date(2023, 2, 1), None),
        (2, 2, 2, dt.date(2024, 3, 1), dt.date(2024, 12, 6), 1, dt.date(2024, 4, 2), "")])
insert("person_wbc", ["person_wbc_id", "person_id"], [(1, 1), (2, 3)])
insert("person_wbc_service", ["person_wbc_service_id", "person_wbc_id", "service_date"],
       [(1, 1, dt.date(2020, 5, 1)), (2, 1, dt.date(2020, 7, 1)), (3, 2, dt.date(2021, 1, 5))])
insert("person_wbc_vaccine_detail", ["person_wbc_vaccine_detail_id", "person_wbc_service_id",
                                     "wbc_vaccine_id", "vaccine_lotno", "vaccine_expire_date",
                                     "doctor_code", "qyx_guid"],
       [(1, 1, 1, "L-BCG01", dt.date(2021, 1, 1), "0002", None),
        (2, 1, 2, "L-HBV01", dt.date(2021, 1, 1), "0002", "{0B3C1A52-7D4E-4F60-9A1B-2C3D4E5F6A70}"),
        (3, 2, 3, None, None, None, ""),
        (4, 3, 1, "L-BCG02", dt.date(2022, 1, 1), "0001", None)])
insert("person_epi", ["person_epi_id", "person_id"], [(1, 1)])
insert("person_epi_vaccine", ["person_epi_vaccine_id", "person_epi_id", "vaccine_date"],
       [(1, 1, dt.date(2021, 6, 1)), (2, 1, dt.date(2022, 6, 1))])
insert("person_epi_vaccine_list", ["person_epi_vaccine_list_id", "person_epi_vaccine_id", "epi_vaccine_id",
                                   "vaccine_lotno", "vaccine_expire_date", "doctor_code", "qyx_guid"],
       [(1, 1, 1, "E-1", dt.date(2022, 1, 1), "0001", None), (2, 1, 2, "E-2", None, "0005", ""),
        (3, 2, 3, "E-3", dt.date(2023, 1, 1), None, "{1F2E3D4C-5B6A-4978-8695-A4B3C2D1E0F9}")])
insert("person_vaccine_elsewhere", ["person_vaccine_elsewhere_id", "person_id", "person_vaccine_id",
                                    "vaccine_date", "vaccine_lotno", "vaccine_expire_date", "hospcode",
                                    "qyx_guid"],
       [(1, 1, 1, dt.date(2022, 9, 9), "X-1", None, "10670", None),   # a known hospital
        (2, 1, 2, dt.date(2023, 9, 9), None, None, "99999", ""),      # a code with no hospital
        (3, 1, 3, dt.date(2023, 10, 1), "X-3", None, "11111", None),  # a name with quotes
        (4, 2, 2, dt.date(2023, 2, 2), "X-4", None, None, None)])     # no code at all

# --- admissions ---------------------------------------------------------------------------------

ipt, iptadm, iptdiag, an_stat, ipt_fin, ipt_preg, labor, ipt_labour, infant, referout = ([] for _ in range(10))
for an, hn, day, pregnancy in admissions:
    ward = "02" if pregnancy else pick(["01", "03"])
    ipt.append((an, hn, None, day, dt.time(rng.randrange(24), rng.randrange(60)), day + dt.timedelta(days=3),
                dt.time(10, 0), ward, "03" if pregnancy else pick(SPCLTY)[0], pick(PTTYPES)[0],
                pick(DOCTORS)[0], pick(DOCTORS)[0], "01", "02", 4 if pregnancy else 1,
                pick([None, "", "R%05d" % rng.randrange(10 ** 5)]), pick([None, "", "Fever", LONG_TEXT]),
                pick(DEPS)[0], guid()))
    iptadm.append((an, str(rng.randrange(1, 30)), "01", pick(["R01", "R02"])))
    iptdiag.append((next_id(), an, "O80" if pregnancy else pick(ICD10)[0], "1"))
    an_stat.append((an, hn, 3, rng.randrange(1, 90), rng.randrange(12), rng.randrange(30),
                    round(rng.uniform(500, 50000), 2), round(rng.uniform(0, 500), 2),
                    round(rng.uniform(0, 500), 2), "O80" if pregnancy else pick(ICD10)[0], pick(ADDRESSES)[0]))
    ipt_fin.append((an, pick(["1", "2"])))
    if pregnancy:
        ipt_preg.append((an, day + dt.timedelta(days=1), 1, 1, "Y"))
        labor.append((an, "0002", 8, 9, 10, 36.5, dt.time(14, 20)))
        lid = next_id()
        ipt_labour.append((lid, an, day - dt.timedelta(days=270), 2, 1, 0, 0, 1))
        infant.append((next_id(), lid, 1, 3150.0, 50.5))
        referout.append((next_id(), an, "RF-001"))
insert("ipt", ["an", "hn", "vn", "regdate", "regtime", "dchdate", "dchtime", "ward", "spclty", "pttype",
               "admdoctor", "incharge_doctor", "dchtype", "dchstts", "ipt_type", "refer_out_number",
               "prediag", "cur_dep_code", "qyx_guid"], ipt)
insert("iptadm", ["an", "bedno", "bedtype", "roomno"], iptadm)
insert("iptdiag", ["iptdiag_id", "an", "icd10", "diagtype"], iptdiag)
insert("an_stat", ["an", "hn", "admdate", "age_y", "age_m", "age_d", "income", "paid_money",
                   "rcpt_money", "pdx", "aid"], an_stat)
insert("ipt_finance_status", ["an", "finance_status"], ipt_fin)
insert("ipt_pregnancy", ["an", "labor_date", "deliver_type", "child_count", "anc_complete"], ipt_preg)
insert("labor", ["an", "labor_who", "infant_apgarscore1", "infant_apgarscore5", "infant_apgarscore10",
                 "mother_hct", "labour_finishtime"], labor)
insert("ipt_labour", ["ipt_labour_id", "an", "lmp", "g", "t", "p", "a", "l"], ipt_labour)
insert("ipt_labour_infant", ["ipt_labour_infant_id", "ipt_labour_id", "infant_number", "birth_weight",
                             "body_length"], infant)
insert("referout", ["referout_id", "vn", "docno"], referout)

# --- visits -------------------------------------------------------------------------------------

T = {k: [] for k in ["ovst", "vn_stat", "ovst_seq", "visit_pttype", "ovstdiag", "opdscreen",
                     "opdscreen_cc_list", "opitemrece", "ovst_doctor_sign", "oapp", "ovst_vaccine",
                     "lab_head", "lab_order", "xray_report"]}
lab_number = 0
for vn, hn, day, kind in visits:
    t = dt.time(rng.randrange(8, 20), rng.randrange(60), rng.randrange(60))
    pttype = pick(PTTYPES)[0]
    T["ovst"].append((vn, hn, None, day, t, pick(DOCTORS)[0], pick(SPCLTY)[0], pttype, pick(["01", "02", "03"]),
                      rng.randrange(2), pick(["I", "O"]), pick(DEPS)[0], "001", rng.randrange(1, 200),
                      HOSPCODE, guid()))
    T["vn_stat"].append((vn, rng.randrange(1, 90), rng.randrange(12), rng.randrange(30), pick(ICD10)[0],
                         None, round(rng.uniform(50, 3000), 2), 0.0, round(rng.uniform(0, 100), 2)))
    T["ovst_seq"].append((10 ** 10 + next_id(), vn, pick([1, 2, None]), pick([1, 2])))
    T["visit_pttype"].append((vn, pttype, pick([None, "", "1234567890123"]), pick([HOSPCODE, "10670", None]),
                              pick(["03999", "22222", "99999"]), day, day + dt.timedelta(days=365),
                              pick(STAFF)[0], guid()))
    diags = [pick(ICD10[:7])[0] for _ in range(rng.randrange(1, 3))]
    if kind == "diag":
        diags.append(pick(RISK_DIAG))
    for i, code in enumerate(diags):
        T["ovstdiag"].append((next_id(), vn, code, "1" if i == 0 else "2", pick(DOCTORS)[0], day, guid()))
    cc = pick(COMPLAINTS)
    if kind == "screen":
        cc = "ผู้ป่วยมีประวัติใช้" + pick(RISK_SCREEN) + " มาปรึกษา"
    if kind == "screen" or rng.random() < 0.9:
        T["opdscreen"].append((vn, hn, day, cc, pick([None, "", "ไข้", "ไอ"]), round(rng.uniform(3, 120), 1),
                               round(rng.uniform(50, 190), 1), round(rng.uniform(15, 35), 2),
                               round(rng.uniform(36, 40), 1), rng.randrange(90, 180), rng.randrange(50, 110),
                               rng.randrange(50, 130), pick(["N", "Y"]), pick([1, 2]), pick([1, 2]),
                               pick([1, 2, 3]), guid()))
    for _ in range(rng.randrange(0, 3)):
        T["opdscreen_cc_list"].append((next_id(), vn, pick(COMPLAINTS[:5]), guid()))
    items = [pick(DRUGS[:3] + DRUGS[5:])[0] for _ in range(rng.randrange(1, 5))]
    if kind == "item":
        items.append(pick(RISK_ITEM))
    for icode in items:
        qty = rng.randrange(1, 60)
        price = round(rng.uniform(0.5, 30), 2)
        T["opitemrece"].append((10 ** 9 + next_id(), vn, hn, icode, qty, price, round(qty * price, 2),
                                "08" if icode == "3000001" else "03", "01", pttype, pick(DOCTORS)[0],
                                pick(["0001", "0002", None]), pick([None, "", "S001"]), day,
                                dt.datetime.combine(day, t), guid()))
    T["ovst_doctor_sign"].append((next_id(), vn, pick(DOCTORS)[0], pick(DEPS)[0],
                                  dt.datetime.combine(day, t), guid()))
    if rng.random() < 0.3:
        T["oapp"].append((next_id(), vn, hn, day + dt.timedelta(days=30), dt.time(9, 0), pick(CLINICS)[0],
                          pick(DOCTORS)[0], pick(DEPS)[0], pick(SPCLTY)[0], pick([1, 2, 3]),
                          pick([None, "", "งดน้ำงดอาหารหลังเที่ยงคืน", LONG_TEXT]),
                          dt.datetime.combine(day, t), guid()))
    if hn == P_CHILD["hn"] or rng.random() < 0.05:
        T["ovst_vaccine"].append((next_id(), vn, pick([1, 2, 3]), rng.randrange(1, 4), pick(["V-01", None]),
                                  pick([day + dt.timedelta(days=200), None]), pick(STAFF)[0], guid()))
    if kind == "lab" or rng.random() < 0.35:
        lab_number += 1
        T["lab_head"].append((lab_number, vn, hn, day, t, pick(DOCTORS)[0], "ทั่วไป", pick(["Y", "N"]), guid()))
        codes = rng.sample([101, 102, 103], rng.randrange(1, 4))
        if kind == "lab":
            codes.append(pick(RISK_LAB))
        for code in codes:
            T["lab_order"].append((lab_number, code, pick(["12.5", "Negative", "", None, "5.6"]), None,
                                   pick(["Y", "N"]), guid()))
    if rng.random() < 0.08:
        T["xray_report"].append((next_id(), vn, hn, day, dt.datetime.combine(day, t), pick(DOCTORS)[0],
                                 pick(DOCTORS)[0], 1, pick([1, 2]), pick([1, 2]), pick([1, 2, 3]),
                                 pick([1, 2]), pick([1, 2]), pick([1, 2, 3]),
                                 pick([None, "", "No active pulmonary lesion.", LONG_TEXT]),
                                 pick([None, b"", bytes(range(256)) * 4]), guid()))

insert("ovst", ["vn", "hn", "an", "vstdate", "vsttime", "doctor", "spclty", "pttype", "ovstist",
                "pt_priority", "visit_type", "cur_dep", "main_dep", "oqueue", "hospmain", "qyx_guid"], T["ovst"])
insert("vn_stat", ["vn", "age_y", "age_m", "age_d", "pdx", "dx0", "income", "paid_money", "rcpt_money"],
       T["vn_stat"])
insert("ovst_seq", ["ovst_seq_id", "vn", "sub_spclty_id", "er_pt_type"], T["ovst_seq"])
insert("visit_pttype", ["vn", "pttype", "pttypeno", "hospmain", "hospsub", "begin_date", "expire_date",
                        "staff", "qyx_guid"], T["visit_pttype"])
insert("ovstdiag", ["ovst_diag_id", "vn", "icd10", "diagtype", "doctor", "vstdate", "qyx_guid"], T["ovstdiag"])
insert("opdscreen", ["vn", "hn", "vstdate", "cc", "symptom", "bw", "height", "bmi", "temperature", "bps",
                     "bpd", "pulse", "found_allergy", "smoking_type_id", "drinking_type_id", "walk_id",
                     "qyx_guid"], T["opdscreen"])
insert("opdscreen_cc_list", ["opdscreen_cc_list_id", "vn", "cc_text", "qyx_guid"], T["opdscreen_cc_list"])
insert("opitemrece", ["opitemrece_id", "vn", "hn", "icode", "qty", "unitprice", "sum_price", "income",
                      "paidst", "pttype", "doctor", "drugusage", "sp_use", "rxdate", "last_modified",
                      "qyx_guid"], T["opitemrece"])
insert("ovst_doctor_sign", ["ovst_doctor_sign_id", "vn", "doctor", "depcode", "sign_datetime", "qyx_guid"],
       T["ovst_doctor_sign"])
insert("oapp", ["oapp_id", "vn", "hn", "nextdate", "nexttime", "clinic", "doctor", "depcode", "spclty",
                "oapp_status_id", "note", "entry_datetime", "qyx_guid"], T["oapp"])
insert("ovst_vaccine", ["ovst_vaccine_id", "vn", "person_vaccine_id", "vaccine_dose", "vaccine_lot_no",
                        "expire_date", "staff", "qyx_guid"], T["ovst_vaccine"])
insert("lab_head", ["lab_order_number", "vn", "hn", "order_date", "order_time", "doctor_code", "form_name",
                    "confirm_report", "qyx_guid"], T["lab_head"])
insert("lab_order", ["lab_order_number", "lab_items_code", "lab_order_result", "lab_items_normal_value_ref",
                     "confirm", "qyx_guid"], T["lab_order"])
insert("xray_report", ["xn", "vn", "hn", "request_date", "report_date", "doctor", "report_doctor",
                       "xray_room_id", "xray_pt_status", "xray_type", "xray_items_code", "xray_status_id",
                       "xray_time_type_id", "xray_side", "report_text", "film_image", "qyx_guid"],
       T["xray_report"])

sys.stdout.buffer.write("".join(out).encode("tis_620"))
