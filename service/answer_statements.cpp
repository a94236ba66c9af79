/*
 * Holds twenty select statements in kAnswerTables, each joining a source table to its lookups, and
 * builds the key text that narrows them. StatementTail and RowCondition both pass through Complete
 * with one of a row's two heads, and only the row's AnswerValue picks the shape: the value through
 * QuoteSqlLiteral for kHospitalNumber, the value closed by a parenthesis for every other kind. In
 * each row one head carries the alias its select uses (p. in the patient row, o. in the rest) and
 * the other names the bare column. Four rows share the first name vaccine and differ in source
 * table and key.
 */
#include "service/answer_statements.h"

#include "service/sql_literal.h"

namespace tolva {
namespace {

// Works the same for both heads and never looks inside the head, so each head must already end
// where the value belongs: in '= ' or '=' for the kHospitalNumber rows and in 'in (' for every
// other row, as all twenty rows do. The result is the head followed directly by the value text,
// with no blank added between them.
std::string Complete(const AnswerTable& table, std::string_view head, std::string_view value) {
  // Only the patient and clinicmember rows take this branch. The value goes through
  // QuoteSqlLiteral and nothing follows it, since these heads open no parenthesis; for the
  // clinicmember row the result starts with ' where o.hn = ' or with 'hn=', the second with no
  // blank before the value.
  if (table.value == AnswerValue::kHospitalNumber) return std::string(head) + QuoteSqlLiteral(value);
  // Every other kind inserts the value unchanged and closes the list its head opened: ' where o.vn
  // in (' with value '101,102' gives ' where o.vn in (101,102)', and the ipt_pregnancy head
  // 'ipt_type=4 and an in (' with '7' gives 'ipt_type=4 and an in (7)'. Nothing here quotes or
  // checks the value, so it must already be list text the statement accepts, with at least one
  // item, since an empty value leaves 'in ()'. The an, person_id, person_wbc_service_id,
  // person_epi_vaccine_id, vn and lab_order_number keys all take this path.
  return std::string(head) + std::string(value) + ")";
}

}  // namespace

// Completes tail_head for one key value under the value rules of Complete. No select in
// kAnswerTables has a where clause of its own, and each head that starts with ' where' brings its
// own leading blank, so such a head can follow a select directly, even the patient select, which
// ends in codetype='3' with no blank after it.
std::string StatementTail(const AnswerTable& table, std::string_view value) {
  // The selects left-join every lookup, so each matching key row comes back even where a lookup
  // has no match, with nulls in that lookup's columns, and once more for each extra match in a
  // lookup. Some joins narrow themselves: the ipt select joins iptdiag only where diagtype is "1",
  // and the ipt_pregnancy select joins ipt_labour_infant only for infant_number = 1 and reads
  // referout by ro.vn = o.an.
  return Complete(table, table.tail_head, value);
}

// Completes condition_head under the same rules; StatementTail and RowCondition differ only in the
// head they pass, so a change to the value handling in Complete changes both.
std::string RowCondition(const AnswerTable& table, std::string_view value) {
  // Derived columns in the selects: the ipt_pregnancy ga is whole weeks, (to_days(regdate) -
  // to_days(lmp)) div 7, so 200 days gives 28; the ipt icdname looks up icd101 by the first three
  // characters of icd10, so A011 finds A01; the ovstdiag icd_name takes the icd101 name when that
  // code matched, else the icd9cm1 name, both joined on o.icd10; the opitemrece item_use_name
  // joins the three sp_use names when sp_use is set and not empty, else the three drugusage names.
  // The patient select has no fixed cid column, and the person_vaccine_elsewhere select reads
  // quarl_hospcode from o.hospcode.
  return Complete(table, table.condition_head, value);
}

// The texts are fixed, blank for blank: peers read the columns they produce, and runs of two
// or three blanks are part of them. Each statement is split over several raw literals only
// to keep the lines short.
const std::array<AnswerTable, kAnswerTableCount> kAnswerTables = {{
    // Row 1, 700 characters.
    {"patient", "patient", AnswerValue::kHospitalNumber, " where p.hn = ", "hn = ",
     R"sql(select "xxxxx" as quarl_hospcode,"xxxxxxxxxxxxx xxxxxxxx xxxxxxxxxxxxxxxxxxxxx" as)sql"
     R"sql( quarl_hospital_name,p.*,o.name as occupation_name,s.name as sex_name,  n1.name as)sql"
     R"sql( nationality_name,n2.name as citizenship_name ,r.name as religion_name , t.full_name as)sql"
     R"sql( thaiaddress_name  from patient p  left outer join occupation o on o.occupation =)sql"
     R"sql( p.occupation  left outer join sex s on s.code = p.sex  left outer join nationality n1)sql"
     R"sql( on n1.nationality = p.nationality  left outer join nationality n2 on n2.nationality =)sql"
     R"sql( p.citizenship  left outer join religion r on r.religion = p.religion  left outer join)sql"
     R"sql( thaiaddress t on t.chwpart = p.chwpart and t.amppart = p.amppart and t.tmbpart =)sql"
     R"sql( p.tmbpart and t.codetype='3')sql"},
    // Row 2, 848 characters.
    {"clinicmember", "clinicmember", AnswerValue::kHospitalNumber, " where o.hn = ", "hn=",
     R"sql(select "xxxxx" as quarl_hospcode,"xxxxxxxxxxxxx xxxxxxxx xxxxxxxxxxxxxxxxxxxxx" as)sql"
     R"sql( quarl_hospital_name,"xxxxxxxxxxxxx" as cid,  o.*  ,n.name as clinic_name , cs.name as)sql"
     R"sql( clinic_subtype_name  ,d.name as doctor_name ,cm.clinic_member_status_name ,)sql"
     R"sql(  concat(hh.hosptype," ",hh.name) as dw_reg_hospital_name,concat(ph.hosptype,")sql"
     R"sql( ",ph.name) as send_pcu_hospital_name  from clinicmember o  left outer join clinic n on)sql"
     R"sql( n.clinic = o.clinic  left outer join clinic_subtype cs on cs.clinic_subtype_id =)sql"
     R"sql( o.clinic_subtype_id  left outer join doctor d on d.code = o.doctor  left outer join)sql"
     R"sql( clinic_member_status cm on cm.clinic_member_status_id = o.clinic_member_status_id)sql"
     R"sql(  left outer join opduser u on u.loginname = o.modify_staff  left outer join hospcode)sql"
     R"sql( hh on hh.hospcode = o.register_hospcode  left outer join hospcode ph on ph.hospcode =)sql"
     R"sql( o.send_to_pcu_hcode )sql"},
    // Row 3, 1823 characters.
    {"ipt", "ipt", AnswerValue::kAdmissionList, " where o.an in (", "an in (",
     R"sql(select "xxxxx" as quarl_hospcode,"xxxxxxxxxxxxx xxxxxxxx xxxxxxxxxxxxxxxxxxxxx" as)sql"
     R"sql( quarl_hospital_name,"xxxxxxxxxxxxx" as cid,   o.*,concat(spclty.name," - ",w.name) as)sql"
     R"sql( spclty_ward_name,iptadm.bedno,iptadm.bedtype, roomno.name as)sql"
     R"sql( roomname,iptadm.roomno,iptdiag.icd10,concat(iptdiag.icd10," - ",i1.name) as icdname,)sql"
     R"sql(  concat(patient.pname,patient.fname," ",patient.lname) as patient_name,aa.income as)sql"
     R"sql( income,  ptt.pcode as rtcode,ptt.name as rtname,dt.name as admdoctor_name ,)sql"
     R"sql(        ft.name as)sql"
     R"sql( finance_status_name,aa.admdate,aa.age_y,aa.age_m,aa.age_d,aa.paid_money ,)sql"
     R"sql( aa.rcpt_money,fs.finance_status       , dc1.name as dchtype_name,dc2.name as)sql"
     R"sql( dchstts_name, aa.paid_money-aa.rcpt_money as wait_paid_money,       aa.rcpt_money as)sql"
     R"sql( ipt_rcpt_money,di.name as incharge_doctor_name,k.department as current_department_name)sql"
     R"sql(          from ipt o        left outer join spclty on spclty.spclty=o.spclty)sql"
     R"sql(        left outer join iptadm on iptadm.an=o.an         left outer join patient on)sql"
     R"sql( patient.hn=o.hn         left outer join doctor dt on dt.code = o.admdoctor)sql"
     R"sql(         left outer join roomno on roomno.roomno=iptadm.roomno         left outer join)sql"
     R"sql( iptdiag on iptdiag.an=o.an and iptdiag.diagtype="1"           left outer join icd101)sql"
     R"sql( i1 on i1.code=substring(iptdiag.icd10,1,3)          left outer join an_stat aa on)sql"
     R"sql( aa.an=o.an         left outer join ward w on w.ward = o.ward          left outer join)sql"
     R"sql( dchtype dc1 on dc1.dchtype = o.dchtype         left outer join dchstts dc2 on)sql"
     R"sql( dc2.dchstts = o.dchstts        left outer join ipt_finance_status fs on fs.an = o.an)sql"
     R"sql(         left outer join finance_status ft on ft.finance_status = fs.finance_status)sql"
     R"sql(         left outer join doctor di on di.code = o.incharge_doctor         left outer)sql"
     R"sql( join pttype ptt on ptt.pttype=o.pttype    left outer join kskdepartment k on k.depcode)sql"
     R"sql( = o.cur_dep_code )sql"},
    // Row 4, 1593 characters.
    {"ipt_pregnancy", "ipt", AnswerValue::kAdmissionList, " where  o.ipt_type=4 and o.an in (", "ipt_type=4 and an in (",
     R"sql(select "xxxxx" as quarl_hospcode,"xxxxxxxxxxxxx xxxxxxxx xxxxxxxxxxxxxxxxxxxxx" as)sql"
     R"sql( quarl_hospital_name,"xxxxxxxxxxxxx" as cid,   o.qyx_guid,)sql"
     R"sql( o.hn,o.refer_out_number,o.an,o.regdate,o.regtime,o.ward,ia.bedno  ,)sql"
     R"sql(        a.age_y,o.pttype ,pty.name as pttype_name,pg.labor_date,it.name as)sql"
     R"sql( deliver_type_name          ,w.name as ward_name         ,)sql"
     R"sql(  (to_days(o.regdate)-to_days(il.lmp)) div 7 as ga,pg.child_count,pg.anc_complete)sql"
     R"sql(         ,l.infant_apgarscore1,l.infant_apgarscore5,l.infant_apgarscore10 ,)sql"
     R"sql(          d.name as labor_doctor_name ,ilf.birth_weight as)sql"
     R"sql( infant_weight,ilf.body_length as infant_length  ,          concat(il.g,"-",il.t,"-",)sql"
     R"sql(           il.p,"-",il.a,"-",il.l) as gpal         ,l.mother_hct ,  o.prediag, a.pdx)sql"
     R"sql(  ,ic.name as main_pdx_name ,l.labour_finishtime          , ro.docno as refer_out_docno)sql"
     R"sql(          from ipt o        left outer join iptadm ia on ia.an=o.an        left outer)sql"
     R"sql( join an_stat a on a.an=o.an        left outer join pttype pty on pty.pttype=o.pttype)sql"
     R"sql(         left outer join ward w on w.ward = o.ward         left outer join)sql"
     R"sql( ipt_pregnancy pg on pg.an = o.an        left outer join ipt_pregnancy_deliver_type it)sql"
     R"sql( on it.id = pg.deliver_type       left outer join labor l on l.an = o.an       left)sql"
     R"sql( outer join ipt_labour il on il.an = o.an       left outer join ipt_labour_infant ilf)sql"
     R"sql( on ilf.ipt_labour_id = il.ipt_labour_id and ilf.infant_number = 1      left outer join)sql"
     R"sql( doctor d on d.code = l.labor_who      left outer join icd101 ic on ic.code = a.pdx)sql"
     R"sql(       left outer join thaiaddress t on t.addressid = a.aid      left outer join)sql"
     R"sql( referout ro on ro.vn = o.an       )sql"},
    // Row 5, 650 characters.
    {"person_anc", "person_anc", AnswerValue::kPersonList, " where o.person_id in (", "person_id in (",
     R"sql(select "xxxxx" as quarl_hospcode,"xxxxxxxxxxxxx xxxxxxxx xxxxxxxxxxxxxxxxxxxxx" as)sql"
     R"sql( quarl_hospital_name,"xxxxxxxxxxxxx" as cid,  o.*,concat(p.pname,p.fname," ",p.lname))sql"
     R"sql( as ptname  ,p.current_age,p.age_y,p.age_m ,)sql"
     R"sql(  h.address,h.road,v.village_moo,v.village_name,t.full_name as)sql"
     R"sql( full_address_name,p.patient_hn, ats.labor_status_name  from person_anc o  left outer)sql"
     R"sql( join person p on p.person_id = o.person_id  left outer join house h on h.house_id =)sql"
     R"sql( p.house_id  left outer join village v on v.village_id = p.village_id  left outer join)sql"
     R"sql( labor_status ats on ats.labor_status_id = o.labor_status_id  left outer join)sql"
     R"sql( thaiaddress t on t.addressid = v.address_id )sql"},
    // Row 6, 587 characters.
    {"vaccine", "person_wbc_vaccine_detail", AnswerValue::kWbcServiceList, " where o.person_wbc_service_id in (", "person_wbc_service_id in (",
     R"sql(select "xxxxx" as quarl_hospcode,"xxxxxxxxxxxxx xxxxxxxx xxxxxxxxxxxxxxxxxxxxx" as)sql"
     R"sql( quarl_hospital_name,"xxxxxxxxxxxxx" as cid,  o.qyx_guid,p2.service_date as)sql"
     R"sql( vaccine_date,w1.wbc_vaccine_code as vaccine_code,)sql"
     R"sql( o.vaccine_lotno,o.vaccine_expire_date ,w1.wbc_vaccine_name as vaccine_name  ,d1.name)sql"
     R"sql( as doctor_name ,"WBC" as vaccine_depcode  from person_wbc_vaccine_detail o  left outer)sql"
     R"sql( join person_wbc_service p2 on p2.person_wbc_service_id = o.person_wbc_service_id  left)sql"
     R"sql( outer join wbc_vaccine w1 on w1.wbc_vaccine_id = o.wbc_vaccine_id  left outer join)sql"
     R"sql( doctor d1 on d1.code = o.doctor_code )sql"},
    // Row 7, 548 characters.
    {"vaccine", "person_epi_vaccine_list", AnswerValue::kEpiVaccineList, " where o.person_epi_vaccine_id in (", "person_epi_vaccine_id in (",
     R"sql(select "xxxxx" as quarl_hospcode,"xxxxxxxxxxxxx xxxxxxxx xxxxxxxxxxxxxxxxxxxxx" as)sql"
     R"sql( quarl_hospital_name,"xxxxxxxxxxxxx" as cid,)sql"
     R"sql(  o.qyx_guid,p2.vaccine_date,w1.vaccine_code, o.vaccine_lotno,o.vaccine_expire_date)sql"
     R"sql( ,w1.epi_vaccine_name as vaccine_name  ,d1.name as doctor_name,"EPI" as vaccine_depcode)sql"
     R"sql(  from person_epi_vaccine_list o  left outer join person_epi_vaccine p2 on)sql"
     R"sql( p2.person_epi_vaccine_id = o.person_epi_vaccine_id  left outer join epi_vaccine w1 on)sql"
     R"sql( w1.epi_vaccine_id = o.epi_vaccine_id  left outer join doctor d1 on d1.code =)sql"
     R"sql( o.doctor_code )sql"},
    // Row 8, 416 characters.
    {"vaccine", "person_vaccine_elsewhere", AnswerValue::kPersonList, " where o.person_id in (", "person_id in (",
     R"sql(select o.hospcode as quarl_hospcode,"xxxxxxxxxxxxx xxxxxxxx xxxxxxxxxxxxxxxxxxxxx" as)sql"
     R"sql( quarl_hospital_name,"xxxxxxxxxxxxx" as cid,)sql"
     R"sql(   o.qyx_guid,o.vaccine_date,p1.vaccine_code as vaccine_code,)sql"
     R"sql( o.vaccine_lotno,o.vaccine_expire_date ,p1.vaccine_name  ,"----------" as doctor_name)sql"
     R"sql( ,"ELS" as vaccine_depcode from person_vaccine_elsewhere o   left outer join)sql"
     R"sql( person_vaccine p1 on p1.person_vaccine_id = o.person_vaccine_id )sql"},
    // Row 9, 1123 characters.
    {"ovst", "ovst", AnswerValue::kVisitBatch, " where o.vn in (", "vn in (",
     R"sql(select "xxxxx" as quarl_hospcode,"xxxxxxxxxxxxx xxxxxxxx xxxxxxxxxxxxxxxxxxxxx" as)sql"
     R"sql( quarl_hospital_name,"xxxxxxxxxxxxx" as cid,o.* , p1.name as pttype_name,s1.name as)sql"
     R"sql( spclty_name,d1.name as doctor_name , k1.department as department_name,v1.*)sql"
     R"sql( ,s2.sub_spclty_name,o3.symptom ,e1.name as er_pt_type_name ,o4.name as ovstist_name)sql"
     R"sql( ,p3.name as pt_priority_name  , p2.name as pt_walk_name ,v2.visit_type_name  from ovst)sql"
     R"sql( o  left outer join pttype p1 on p1.pttype = o.pttype  left outer join spclty s1 on)sql"
     R"sql( s1.spclty = o.spclty  left outer join doctor d1 on d1.code = o.doctor  left outer join)sql"
     R"sql( vn_stat v1 on v1.vn = o.vn  left outer join ovst_seq o2 on o2.vn = o.vn  left outer)sql"
     R"sql( join sub_spclty s2 on s2.sub_spclty_id = o2.sub_spclty_id  left outer join opdscreen)sql"
     R"sql( o3 on o3.vn = o.vn  left outer join er_pt_type e1 on e1.er_pt_type = o2.er_pt_type)sql"
     R"sql(  left outer join ovstist o4 on o4.ovstist = o.ovstist  left outer join pt_priority p3)sql"
     R"sql( on p3.id = o.pt_priority  left outer join pt_walk p2 on p2.walk_id = o3.walk_id  left)sql"
     R"sql( outer join visit_type v2 on v2.visit_type = o.visit_type  left outer join)sql"
     R"sql( kskdepartment k1 on k1.depcode = o.cur_dep )sql"},
    // Row 10, 526 characters.
    {"visit_pttype", "visit_pttype", AnswerValue::kVisitBatch, " where o.vn in (", "vn in (",
     R"sql(select "xxxxx" as quarl_hospcode,"xxxxxxxxxxxxx xxxxxxxx xxxxxxxxxxxxxxxxxxxxx" as)sql"
     R"sql( quarl_hospital_name,"xxxxxxxxxxxxx" as cid,  o.* ,p1.name as pttype_name, o1.name as)sql"
     R"sql( staff_name,concat(h1.hosptype," ",h1.name) as hospital_main_name,)sql"
     R"sql(  concat(h2.hosptype," ",h2.name) as hospital_sub_name  from visit_pttype o  left outer)sql"
     R"sql( join pttype p1 on p1.pttype = o.pttype  left outer join opduser o1 on o1.loginname =)sql"
     R"sql( o.staff  left outer join hospcode h1 on h1.hospcode =o.hospmain  left outer join)sql"
     R"sql( hospcode h2 on h2.hospcode = o.hospsub )sql"},
    // Row 11, 497 characters.
    {"ovstdiag", "ovstdiag", AnswerValue::kVisitBatch, " where o.vn in (", "vn in (",
     R"sql(select "xxxxx" as quarl_hospcode,"xxxxxxxxxxxxx xxxxxxxx xxxxxxxxxxxxxxxxxxxxx" as)sql"
     R"sql( quarl_hospital_name,"xxxxxxxxxxxxx" as cid,o.*,d1.name as diagtype_name, i1.name as)sql"
     R"sql( icd10_name,i2.name as icd9_name,d2.name as doctor_name  , if(i1.code is not)sql"
     R"sql( null,i1.name,i2.name) as icd_name  from ovstdiag o  left outer join diagtype d1 on)sql"
     R"sql( d1.diagtype = o.diagtype  left outer join doctor d2 on d2.code = o.doctor  left outer)sql"
     R"sql( join icd101 i1 on i1.code = o.icd10  left outer join icd9cm1 i2 on i2.code = o.icd10 )sql"},
    // Row 12, 450 characters.
    {"opdscreen", "opdscreen", AnswerValue::kVisitBatch, " where o.vn in (", "vn in (",
     R"sql(select "xxxxx" as quarl_hospcode,"xxxxxxxxxxxxx xxxxxxxx xxxxxxxxxxxxxxxxxxxxx" as)sql"
     R"sql( quarl_hospital_name, "xxxxxxxxxxxxx" as cid,o.*,f1.found_allergy_type_name)sql"
     R"sql( ,s1.smoking_type_name ,d1.drinking_type_name from opdscreen o  left outer join)sql"
     R"sql( found_allergy_type f1 on f1.found_allergy = o.found_allergy  left outer join)sql"
     R"sql( smoking_type s1 on s1.smoking_type_id = o.smoking_type_id  left outer join)sql"
     R"sql( drinking_type d1 on d1.drinking_type_id = o.drinking_type_id )sql"},
    // Row 13, 156 characters.
    {"opdscreen_cc_list", "opdscreen_cc_list", AnswerValue::kVisitBatch, " where o.vn in (", "vn in (",
     R"sql(select "xxxxx" as quarl_hospcode,"xxxxxxxxxxxxx xxxxxxxx xxxxxxxxxxxxxxxxxxxxx" as)sql"
     R"sql( quarl_hospital_name, "xxxxxxxxxxxxx" as cid,o.* from opdscreen_cc_list o )sql"},
    // Row 14, 1035 characters.
    {"opitemrece", "opitemrece", AnswerValue::kVisitBatch, " where o.vn in (", "vn in (",
     R"sql(select "xxxxx" as quarl_hospcode,"xxxxxxxxxxxxx xxxxxxxx xxxxxxxxxxxxxxxxxxxxx" as)sql"
     R"sql( quarl_hospital_name,"xxxxxxxxxxxxx" as cid,o.*,p2.name as pttype_name ,p1.name as)sql"
     R"sql( paidst_name, concat(s1.name," ",s1.strength," ",s1.units) as item_name,d1.name as)sql"
     R"sql( doctor_name  ,d2.shortlist,d2.name1 as du_name1,d2.name2 as du_name2,d2.name3 as)sql"
     R"sql( du_name3 ,  s2.name1 as sp_name1,s2.name2 as sp_name2,s2.name3 as sp_name3)sql"
     R"sql(  ,d3.tpu_code_list  ,i1.name as income_name  , if(o.sp_use <> "" and o.sp_use is not)sql"
     R"sql( null,concat(s2.name1," ",s2.name2," ",s2.name3),concat(d2.name1," ",d2.name2,")sql"
     R"sql( ",d2.name3)) as item_use_name  from opitemrece o  left outer join s_drugitems s1 on)sql"
     R"sql( s1.icode = o.icode  left outer join income i1 on i1.income = o.income  left outer join)sql"
     R"sql( paidst p1 on p1.paidst = o.paidst  left outer join pttype p2 on p2.pttype = o.pttype)sql"
     R"sql(  left outer join doctor d1 on d1.code = o.doctor  left outer join drugusage d2 on)sql"
     R"sql( d2.drugusage = o.drugusage  left outer join sp_use s2 on s2.sp_use = o.sp_use  left)sql"
     R"sql( outer join drugitems d3 on d3.icode = o.icode )sql"},
    // Row 15, 320 characters.
    {"ovst_doctor_sign", "ovst_doctor_sign", AnswerValue::kVisitBatch, " where o.vn in (", "vn in (",
     R"sql(select "xxxxx" as quarl_hospcode,"xxxxxxxxxxxxx xxxxxxxx xxxxxxxxxxxxxxxxxxxxx" as)sql"
     R"sql( quarl_hospital_name,"xxxxxxxxxxxxx" as cid,o.*,d1.name as doctor_name,k1.department as)sql"
     R"sql( department_name  from ovst_doctor_sign o  left outer join doctor d1 on d1.code =)sql"
     R"sql( o.doctor  left outer join kskdepartment k1 on k1.depcode = o.depcode )sql"},
    // Row 16, 605 characters.
    {"oapp", "oapp", AnswerValue::kVisitBatch, " where o.vn in (", "vn in (",
     R"sql(select "xxxxx" as quarl_hospcode,"xxxxxxxxxxxxx xxxxxxxx xxxxxxxxxxxxxxxxxxxxx" as)sql"
     R"sql( quarl_hospital_name,"xxxxxxxxxxxxx" as cid,  o.*, c.name as clinic_name, d.name as)sql"
     R"sql( doctor_name,  s1.name as spclty_name,k.department as department_name)sql"
     R"sql(  ,o2.oapp_status_name,p.mobile_phone_number  from oapp o  left outer join patient p on)sql"
     R"sql( p.hn=o.hn  left outer join clinic c on c.clinic=o.clinic  left outer join doctor d on)sql"
     R"sql( d.code=o.doctor  left outer join kskdepartment k on k.depcode = o.depcode  left outer)sql"
     R"sql( join oapp_status o2 on o2.oapp_status_id = o.oapp_status_id  left outer join spclty s1)sql"
     R"sql( on s1.spclty = o.spclty )sql"},
    // Row 17, 514 characters.
    {"vaccine", "ovst_vaccine", AnswerValue::kVisitBatch, " where o.vn in (", "vn in (",
     R"sql(select "xxxxx" as quarl_hospcode,"xxxxxxxxxxxxx xxxxxxxx xxxxxxxxxxxxxxxxxxxxx" as)sql"
     R"sql( quarl_hospital_name,"xxxxxxxxxxxxx" as cid,   o.qyx_guid,o1.vstdate as)sql"
     R"sql( vaccine_date,p1.vaccine_code as vaccine_code, o.vaccine_lot_no as)sql"
     R"sql( vaccine_lotno,o.expire_date as vaccine_expire_date ,p1.vaccine_name  ,o2.name as)sql"
     R"sql( doctor_name   from ovst_vaccine o   left outer join ovst o1 on o1.vn = o.vn   left)sql"
     R"sql( outer join person_vaccine p1 on p1.person_vaccine_id = o.person_vaccine_id   left)sql"
     R"sql( outer join opduser o2 on o2.loginname = o.staff )sql"},
    // Row 18, 224 characters.
    {"lab_head", "lab_head", AnswerValue::kLabOrderList, " where o.lab_order_number in (", "lab_order_number in (",
     R"sql(select "xxxxx" as quarl_hospcode,"xxxxxxxxxxxxx xxxxxxxx xxxxxxxxxxxxxxxxxxxxx" as)sql"
     R"sql( quarl_hospital_name,"xxxxxxxxxxxxx" as cid,o.*,d1.name as doctor_name  from lab_head o)sql"
     R"sql(  left outer join doctor d1 on d1.code = o.doctor_code )sql"},
    // Row 19, 223 characters.
    {"lab_order", "lab_order", AnswerValue::kLabOrderList, " where o.lab_order_number in (", "lab_order_number in (",
     R"sql(select "xxxxx" as quarl_hospcode,"xxxxxxxxxxxxx xxxxxxxx xxxxxxxxxxxxxxxxxxxxx" as)sql"
     R"sql( quarl_hospital_name,"xxxxxxxxxxxxx" as cid,o.*,l1.*  from lab_order o  left outer join)sql"
     R"sql( lab_items l1 on l1.lab_items_code = o.lab_items_code )sql"},
    // Row 20, 1100 characters.
    {"xray_report", "xray_report", AnswerValue::kVisitBatch, " where o.vn in (", "vn in (",
     R"sql(select "xxxxx" as quarl_hospcode,"xxxxxxxxxxxxx xxxxxxxx xxxxxxxxxxxxxxxxxxxxx" as)sql"
     R"sql( quarl_hospital_name,"xxxxxxxxxxxxx" as cid,o.*,  d1.name as)sql"
     R"sql( request_doctor_name,d2.name as report_doctor_name ,x1.name as xray_room_name  ,)sql"
     R"sql(  x2.name as xray_pt_status_name  ,x3.name as xray_type_name,x4.xray_items_name)sql"
     R"sql( ,x5.name as xray_items_group_name,  x6.xray_status_name ,x7.xray_time_type_name)sql"
     R"sql( ,x8.name as xray_side_name  from xray_report o  left outer join doctor d1 on d1.code =)sql"
     R"sql( o.doctor  left outer join doctor d2 on d2.code = o.report_doctor  left outer join)sql"
     R"sql( xray_room x1 on x1.xray_room = o.xray_room_id  left outer join xray_pt_status x2 on)sql"
     R"sql( x2.xray_pt_status = o.xray_pt_status  left outer join xray_type x3 on x3.xray_type =)sql"
     R"sql( o.xray_type  left outer join xray_items x4 on x4.xray_items_code = o.xray_items_code)sql"
     R"sql(  left outer join xray_items_group x5 on x5.xray_items_group = x4.xray_items_group)sql"
     R"sql(  left outer join xray_status x6 on x6.xray_status_id = o.xray_status_id  left outer)sql"
     R"sql( join xray_time_type x7 on x7.xray_time_type_id = o.xray_time_type_id  left outer join)sql"
     R"sql( xray_side x8 on x8.xray_side = o.xray_side )sql"},
}};

}  // namespace tolva
